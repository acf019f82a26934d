// The wire protocol between a client's proxies and its server's stub. A request body is laid out
// alike wherever it travels: in the call channel (protocol/call_channel.hpp), in a shared region, or
// in a request frame.
//
// Frames (platform/frame_socket.hpp) of these kinds:
//   hello    server -> client once the class object is offered: the server's process id (int32).
//   request  client -> server: object id (uint32), interface index (uint32), slot (uint32), then the
//            method's arguments in table order (interface_table.hpp): an int as int32, a double as
//            IEEE binary64, a string as its byte count (uint32) and bytes, an identifier as 16 bytes,
//            an array as its entry count (uint32) and the entries from the next multiple of 8 bytes
//            of the body (zero bytes between); out-only object references take no place.
//   region   client -> server: the size (uint64) of a shared memory region whose descriptor comes
//            with the frame; it replaces the region before. No reply.
//   shared request
//            client -> server: the length (uint64) of a request body that lies at the start of the
//            shared region instead of in the frame. The object works on its arrays there, and the
//            reply carries of each array only its entry count.
//   placed region
//            client -> server: an identifier (uint32, not 0) and the size (uint64) of a shared memory
//            region whose descriptor comes with the frame, where the client keeps arrays of its own
//            (memory from KelSparseSharedAlloc). Answered by a reply that did not run: S_OK when
//            the server mapped it; E_OUTOFMEMORY when it could not (the same checks as a region's),
//            E_INVALIDARG for an identifier 0 or in use, or beyond kMostPlacedRegions.
//   placed region gone
//            client -> server: the identifier (uint32) of a placed region the client has freed. No reply.
//   channel  client -> server: the size (uint64) of the call channel (protocol/call_channel.hpp) whose
//            descriptor comes with the frame. Answered by a reply that did not run: S_OK when the
//            server mapped it, E_OUTOFMEMORY when it could not (the same checks as a region's, and
//            the size must be kChannelBytes).
//   wake     client -> server, empty: a request may be waiting in the channel.
//   reply ready
//            server -> client, empty: a reply may be waiting in the channel.
//   reply    server -> client: the HRESULT (int32) and a flag (uint32): 1 when the method ran and the
//            in/out arguments follow in table order (an object reference as its object id, uint32),
//            0 when the stub refused the call before it reached the object.
// A request whose slot has kPlacedArrays set gives after the entry count of each array of doubles
// where its entries are: a placed region's identifier (uint32), then, unless it is 0, the offset of
// the entries in that region (uint64, a multiple of 8). The object works on such an array where it
// lies, and the reply carries only its entry count. Identifier 0: the entries follow as usual.
// Everything is in the byte order of the machine: both ends run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/interface_table.hpp"

namespace kelsparse::host {

constexpr std::uint32_t kHelloFrame = 0x4B534849;             // "KSHI"
constexpr std::uint32_t kRequestFrame = 0x4B535251;           // "KSRQ"
constexpr std::uint32_t kReplyFrame = 0x4B535250;             // "KSRP"
constexpr std::uint32_t kRegionFrame = 0x4B535247;            // "KSRG"
constexpr std::uint32_t kSharedRequestFrame = 0x4B535253;     // "KSRS"
constexpr std::uint32_t kPlacedRegionFrame = 0x4B535050;      // "KSPP"
constexpr std::uint32_t kPlacedRegionGoneFrame = 0x4B535058;  // "KSPX"
constexpr std::uint32_t kChannelFrame = 0x4B534348;           // "KSCH"
constexpr std::uint32_t kWakeFrame = 0x4B53574B;              // "KSWK"
constexpr std::uint32_t kReplyReadyFrame = 0x4B535252;        // "KSRR"

// Set on the slot of a request whose arrays of doubles say where their entries are.
constexpr std::uint32_t kPlacedArrays = 0x80000000u;
// The most placed regions a server keeps for its client.
constexpr std::size_t kMostPlacedRegions = 256;

// Without a call channel, requests of at least this many bytes travel through the shared region (with
// one, only those too large for it do).
constexpr std::size_t kSharedRequestBytes = 32 * 1024;
// The smallest shared region made; a larger request gets the next power of two.
constexpr std::size_t kSmallestSharedRegion = 1 << 20;

// Where the entries of a reply's arrays are: in the reply, or where they were in the request.
enum class ReplyArrays { Included, InPlace };

// Appends values to a frame body. Array entries start at a multiple of 8 bytes from the start of
// the body (zero bytes pad up to it), so that the receiver can use them where they lie. Entries put
// by reference are not copied: they must stay unchanged until the frame has been sent, and `body`
// then holds only the bytes between them (pieces() gives the whole frame in order).
class FrameWriter {
public:
    template <class T>
    void put(const T& value) {
        putBytes(&value, sizeof value);
    }
    void putBytes(const void* data, std::size_t length) {
        const std::size_t at = body.size();
        body.resize(at + length);
        if (length > 0) std::memcpy(body.data() + at, data, length);
        size_ += length;
    }
    // Array entries, copied.
    void putArray(const void* data, std::size_t length) {
        align();
        putBytes(data, length);
    }
    // Array entries, referred to.
    void putArrayRef(const void* data, std::size_t length) {
        align();
        if (length == 0) return;
        references_.push_back({body.size(), static_cast<const std::byte*>(data), length});
        size_ += length;
    }
    // The size of the whole body.
    std::size_t size() const { return size_; }
    // The whole body as a sequence of pieces, in order.
    std::vector<std::span<const std::byte>> pieces() const {
        std::vector<std::span<const std::byte>> parts;
        std::size_t from = 0;
        for (const Reference& reference : references_) {
            if (reference.at > from) parts.emplace_back(body.data() + from, reference.at - from);
            parts.emplace_back(reference.data, reference.length);
            from = reference.at;
        }
        if (body.size() > from) parts.emplace_back(body.data() + from, body.size() - from);
        return parts;
    }

    // The whole body in one piece.
    std::vector<std::byte> flatten() const {
        std::vector<std::byte> whole(size_);
        copyTo(whole.data());
        return whole;
    }
    // Copies the whole body to `to`, which has room for size() bytes.
    void copyTo(std::byte* to) const {
        for (const std::span<const std::byte>& piece : pieces()) {
            if (piece.empty()) continue;
            std::memcpy(to, piece.data(), piece.size());
            to += piece.size();
        }
    }

    std::vector<std::byte> body;

private:
    void align() {
        static constexpr std::byte zeros[kArrayAlignment] = {};
        putBytes(zeros, (kArrayAlignment - size_ % kArrayAlignment) % kArrayAlignment);
    }
    struct Reference {
        std::size_t at;  // position in `body` before which the entries stand
        const std::byte* data;
        std::size_t length;
    };
    static constexpr std::size_t kArrayAlignment = 8;
    std::vector<Reference> references_;
    std::size_t size_ = 0;
};

// Reads values from a frame body; every read fails (and leaves ok() false) past its end. Array
// entries are found at the next multiple of 8 bytes.
class FrameReader {
public:
    explicit FrameReader(std::span<const std::byte> body) : body_(body) {}

    template <class T>
    bool get(T& value) {
        return getBytes(&value, sizeof value);
    }
    bool getBytes(void* to, std::size_t length) {
        const std::byte* from = take(length);
        if (from == nullptr) return false;
        if (length > 0) std::memcpy(to, from, length);
        return true;
    }
    // Skips the padding before array entries.
    bool align() { return take((kArrayAlignment - position_ % kArrayAlignment) % kArrayAlignment) != nullptr; }
    // The next `length` bytes where they lie; null past the end.
    const std::byte* take(std::size_t length) {
        if (!ok_ || length > body_.size() - position_) {
            ok_ = false;
            return nullptr;
        }
        const std::byte* at = body_.data() + position_;
        position_ += length;
        return at;
    }
    std::size_t remaining() const { return body_.size() - position_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && position_ == body_.size(); }

private:
    static constexpr std::size_t kArrayAlignment = 8;
    std::span<const std::byte> body_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// The size of one entry of an array argument.
constexpr std::size_t entry_size(ArgType type) {
    if (type == ArgType::Int64Array) return sizeof(std::int64_t);
    return type == ArgType::DoubleArray ? sizeof(double) : sizeof(std::int32_t);
}

// One argument of a call as the proxy holds it, in table order.
struct ArgumentSlot {
    std::int64_t integer = 0;    // an Int passed in
    double real = 0.0;           // a Double passed in
    std::string_view text{};     // a String
    const GUID* guid = nullptr;  // a Guid
    void* pointer = nullptr;     // an array's entries, an in/out scalar, or the object id of an Object

    static ArgumentSlot in(int value) { return {.integer = value}; }
    static ArgumentSlot in(double value) { return {.real = value}; }
    static ArgumentSlot in(std::string_view value) { return {.text = value}; }
    static ArgumentSlot in(const GUID& value) { return {.guid = &value}; }
    template <class T>
    static ArgumentSlot array(const T* entries) {
        return {.pointer = const_cast<T*>(entries)};
    }
    template <class T>
    static ArgumentSlot inOut(T* value) {
        return {.pointer = value};
    }
    // An argument of a method list's method, by its type: a value passed in, or the place of an
    // in/out scalar or an array's entries.
    static ArgumentSlot of(int value) { return in(value); }
    static ArgumentSlot of(double value) { return in(value); }
    static ArgumentSlot of(std::string_view value) { return in(value); }
    template <class T>
    static ArgumentSlot of(const T* place) {
        return array(place);
    }
};

// The position of the argument `name` in `method`; -1 when it has none.
int argument_index(const MethodDescription& method, std::string_view name);

}  // namespace kelsparse::host
