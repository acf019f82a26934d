// The messages between the server and rank 0 of a job, over a stream socket of their own: a header
// (kind and length) and the bytes of the message, scalars and arrays one after another. The server
// sends a request, rank 0 answers with one reply; rank 0 also sends one reply, unasked, when the job
// has started (or could not start). No MPI here: the server links this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kelsparse::mumps {

enum class MessageKind : std::uint32_t {
    Started = 1,  // rank 0 -> server: the outcome of the start, the ranks, the workers on this machine
    Analyse = 2,  // server -> rank 0: order, entries, ordering, rows, columns, values
    Factorize = 3,
    Solve = 4,
    Reply = 5,  // rank 0 -> server: the outcome of a phase, the figures, what the phase returns
};

// A message being put together: scalars and arrays, each array after its length.
class MessageWriter {
public:
    explicit MessageWriter(MessageKind kind) : kind_(kind) {}
    template <class T>
    void put(const T& value) {
        const std::size_t at = inline_.size();
        inline_.resize(at + sizeof(T));
        std::memcpy(inline_.data() + at, &value, sizeof(T));
    }
    // The array is sent from where it lies: it must outlive send().
    template <class T>
    void putArray(std::span<const T> entries) {
        put(static_cast<std::uint64_t>(entries.size()));
        parts_.push_back({inline_.size(), std::as_bytes(entries)});
    }
    // Sends the whole message; false when the peer has gone (or the socket failed).
    bool send(int socket) const;

private:
    struct Part {
        std::size_t after;  // the bytes of inline_ sent before this array
        std::span<const std::byte> bytes;
    };
    MessageKind kind_;
    std::vector<std::byte> inline_;
    std::vector<Part> parts_;
};

// A message received whole; read in the order it was written. A read past the end, or an array
// whose length disagrees with what follows, makes the message bad (ok() false) and reads zeros.
class MessageReader {
public:
    // Reads one message from `socket`; false at the end of the stream or on an error.
    bool receive(int socket);
    MessageKind kind() const { return kind_; }
    bool ok() const { return ok_; }
    template <class T>
    T get() {
        T value{};
        take(&value, sizeof(T));
        return value;
    }
    template <class T>
    std::vector<T> getArray() {
        const auto count = get<std::uint64_t>();
        if (count > (bytes_.size() - at_) / sizeof(T)) {
            ok_ = false;
            return {};
        }
        std::vector<T> entries(static_cast<std::size_t>(count));
        take(entries.data(), entries.size() * sizeof(T));
        return entries;
    }
    // Copies an array of at most `most` entries into `to`; false when it is longer (nothing copied).
    template <class T>
    bool getArrayInto(T* to, std::size_t most) {
        const auto count = get<std::uint64_t>();
        if (count > most || count > (bytes_.size() - at_) / sizeof(T)) {
            ok_ = false;
            return false;
        }
        take(to, static_cast<std::size_t>(count) * sizeof(T));
        return true;
    }

private:
    void take(void* to, std::size_t count);

    MessageKind kind_ = MessageKind::Reply;
    std::vector<std::byte> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace kelsparse::mumps

// The contents, in order (int = std::int32_t; arrays carry their length):
//   Started    int status, code, detail, ranks; int array: the process ids of the workers on rank 0's
//              machine
//   Analyse    int order, ordering (kOrdering...); int arrays rows, columns; double array values
//   Factorize  int extra memory percent; double array values
//   Solve      int transposed, count, job, refinement steps; double array right-hand sides
//   Reply      int status, code, detail; the figures (put_figures); then after a factorization the
//              int array of the variables without a pivot, after a solve the double arrays of the
//              solutions and of the errors
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::mumps {

inline void put_outcome(MessageWriter& message, const service::EngineOutcome& outcome) {
    message.put<std::int32_t>(outcome.status);
    message.put<std::int32_t>(outcome.code);
    message.put<std::int32_t>(outcome.detail);
}
inline service::EngineOutcome get_outcome(MessageReader& message) {
    service::EngineOutcome outcome;
    outcome.status = message.get<std::int32_t>();
    outcome.code = message.get<std::int32_t>();
    outcome.detail = message.get<std::int32_t>();
    return outcome;
}
// `figures` must outlive the send (its memory per rank is sent from where it lies).
void put_figures(MessageWriter& message, const service::EngineFigures& figures);
service::EngineFigures get_figures(MessageReader& message);

}  // namespace kelsparse::mumps
