/*
 * Frames the messages of messages.hpp on a stream socket. send gathers the header, the inline
 * scalars and each array where it lies into one iovec list and writes it with sendmsg, IOV_MAX
 * pieces at a time. receive reads the header, then exactly its length of bytes into the reader's
 * buffer, which get and getArray consume in order through take. put_figures and get_figures must
 * list the figures in the same order, since nothing in the bytes names them.
 */
#include "mumps/messages.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelsparse::mumps {
namespace {

// Sent as raw bytes on both sides, so both ends must share this layout; two 4-byte fields before
// the 8-byte length keep it at 16 bytes with no padding.
struct Header {
    MessageKind kind;
    std::uint32_t unused;
    std::uint64_t length;
};

// Writes every byte of `pieces` (changed as it goes); false when the peer has gone.
bool write_all(int socket, std::vector<iovec>& pieces) {
    std::size_t first = 0;
    while (first < pieces.size()) {
        msghdr message{};
        message.msg_iov = pieces.data() + first;
        // sendmsg takes at most IOV_MAX pieces, so a longer list goes out over several rounds.
        message.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here rather than a SIGPIPE that would
        // end the process.
        const ssize_t written = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Drops the pieces written whole, then trims the first one written in part; e.g. pieces of
        // 16 and 40 bytes with 20 written leave first on the second piece with left = 4.
        auto left = static_cast<std::size_t>(written);
        while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}

bool read_all(int socket, void* to, std::size_t count) {
    auto* at = static_cast<char*>(to);
    while (count > 0) {
        const ssize_t got = ::read(socket, at, count);
        // A read of 0 is the end of the stream, so a peer that closed partway through a message
        // fails the whole read.
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool MessageWriter::send(int socket) const {
    std::uint64_t length = inline_.size();
    for (const Part& part : parts_) length += part.bytes.size();
    Header header{kind_, 0, length};
    std::vector<iovec> pieces{{&header, sizeof header}};
    std::size_t sent = 0;
    auto* inlineBytes = const_cast<std::byte*>(inline_.data());
    for (const Part& part : parts_) {
        // Sends the inline bytes put before this array (its length among them), so the bytes keep
        // the order of the put calls; e.g. put<int32_t>(n) then putArray(a) gives after = 12: the
        // header, 12 inline bytes, then a.
        if (part.after > sent) pieces.push_back({inlineBytes + sent, part.after - sent});
        sent = part.after;
        // An empty array adds no piece, only its length.
        if (!part.bytes.empty()) pieces.push_back({const_cast<std::byte*>(part.bytes.data()), part.bytes.size()});
    }
    // The scalars put after the last array.
    if (inline_.size() > sent) pieces.push_back({inlineBytes + sent, inline_.size() - sent});
    return write_all(socket, pieces);
}

bool MessageReader::receive(int socket) {
    Header header{};
    if (!read_all(socket, &header, sizeof header)) return false;
    kind_ = header.kind;
    // at_ and ok_ start over so that each message is read from its own start.
    bytes_.resize(static_cast<std::size_t>(header.length));
    at_ = 0;
    ok_ = true;
    return read_all(socket, bytes_.data(), bytes_.size());
}

void MessageReader::take(void* to, std::size_t count) {
    // Compared as a subtraction, which cannot overflow as at_ + count could; a read that does not
    // fit zeroes the target, leaves at_ where it was and keeps ok_ false for the rest of the
    // message.
    if (count > bytes_.size() - at_) {
        ok_ = false;
        std::memset(to, 0, count);
        return;
    }
    if (count > 0) std::memcpy(to, bytes_.data() + at_, count);
    at_ += count;
}

}  // namespace kelsparse::mumps

namespace kelsparse::mumps {

// Six int64 counts, then the two doubles, then memoryPerRank as an array sent from the figures'
// own storage.
void put_figures(MessageWriter& message, const service::EngineFigures& figures) {
    for (const std::int64_t count : {figures.factorEntries, figures.estimatedFactorEntries, figures.ordering,
                                     figures.nullPivots, figures.delayedPivots, figures.lastCode}) {
        message.put(count);
    }
    message.put(figures.operations);
    message.put(figures.estimatedOperations);
    message.putArray(std::span<const std::int64_t>(figures.memoryPerRank));
}

service::EngineFigures get_figures(MessageReader& message) {
    service::EngineFigures figures;
    for (std::int64_t* count : {&figures.factorEntries, &figures.estimatedFactorEntries, &figures.ordering,
                                &figures.nullPivots, &figures.delayedPivots, &figures.lastCode}) {
        *count = message.get<std::int64_t>();
    }
    figures.operations = message.get<double>();
    figures.estimatedOperations = message.get<double>();
    figures.memoryPerRank = message.getArray<std::int64_t>();
    return figures;
}

}  // namespace kelsparse::mumps
