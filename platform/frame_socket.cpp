/*
 * Each frame is an eight-byte header (kind, body length) followed by the body. send gathers the
 * header and the pieces into iovecs, resumes after partial writes, and attaches the descriptor
 * only to the first bytes sent. receive optionally waits for the frame to start, then readAll
 * reads the header and the body, keeping any descriptors in received_. waitUntilReady merges a
 * per-call limit with the deadline and sets deadlinePassed_ only when the deadline ended the wait.
 */
#include "platform/frame_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kelsparse::platform {
namespace {

// Copied as raw bytes in both directions, so both ends must share this layout.
struct FrameHeader {
    std::uint32_t kind;
    std::uint32_t bodyLength;
};

// Keeps the first descriptor that came with the data in `kept` (closing one kept before) and closes
// any other.
void take_descriptors(msghdr& message, int& kept) {
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        // The payload holds whole ints: a cmsg_len of CMSG_LEN(8) gives two descriptors.
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part) + k * sizeof(int), sizeof fd);
            // Each arriving descriptor closes the one held and replaces it, so the last one
            // received stays in `kept`.
            if (kept >= 0) ::close(kept);
            kept = fd;
        }
    }
}

}  // namespace

// A descriptor sent with the bytes goes to `received_`.
FrameStatus FrameSocket::readAll(std::byte* to, std::size_t length) {
    while (length > 0) {
        // With a deadline, each read first waits for data so that recvmsg cannot block past it.
        if (deadline_.has_value()) {
            const int ready = waitUntilReady(POLLIN, std::nullopt);
            if (ready == 0) return FrameStatus::TimedOut;
            if (ready < 0) return FrameStatus::Closed;
        }
        iovec part{to, length};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive.
        const ssize_t got = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
        if (got > 0) take_descriptors(message, received_);
        if (got > 0) {
            to += got;
            length -= static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return FrameStatus::Closed;
        }
    }
    return FrameStatus::Received;
}

int FrameSocket::waitUntilReady(short events, std::optional<std::chrono::nanoseconds> limit) {
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> end;
    if (limit.has_value()) end = start + *limit;
    // The earlier end wins: with a limit of 5 ms and a deadline 2 ms away, the wait lasts 2 ms,
    // and a timeout marks the deadline passed.
    const bool deadlineFirst = deadline_.has_value() && (!end.has_value() || *deadline_ <= *end);
    if (deadlineFirst) end = deadline_;
    pollfd waiting{fd_, events, 0};
    for (;;) {
        int ready;
        if (end.has_value()) {
            // The remaining time is recomputed on every pass, so a retry after EINTR waits only
            // what is left, clamped at zero and split into the timespec.
            const auto left = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(*end - Clock::now()));
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
            ready = ::ppoll(&waiting, 1, &timeout, nullptr);
        } else {
            ready = ::poll(&waiting, 1, -1);
        }
        if (ready < 0 && errno == EINTR) continue;
        // A timeout from the shorter per-call limit leaves deadlinePassed_ false.
        if (ready == 0 && deadlineFirst) deadlinePassed_ = true;
        return ready;
    }
}

FrameSocket::~FrameSocket() {
    if (fd_ >= 0) ::close(fd_);
    if (received_ >= 0) ::close(received_);
}

// Clearing received_ hands ownership to the caller, so the destructor no longer closes it.
int FrameSocket::takeDescriptor() {
    const int fd = received_;
    received_ = -1;
    return fd;
}

bool FrameSocket::send(std::uint32_t kind, std::span<const std::span<const std::byte>> pieces, int descriptor) {
    std::size_t length = 0;
    for (const std::span<const std::byte>& piece : pieces) length += piece.size();
    // This is checked before any byte is written, so a refused frame leaves the stream intact.
    if (length > kMaxFrameBody) return false;
    FrameHeader header{kind, static_cast<std::uint32_t>(length)};
    std::vector<iovec> parts;
    parts.reserve(pieces.size() + 1);
    parts.push_back({&header, sizeof header});
    for (const std::span<const std::byte>& piece : pieces) {
        if (!piece.empty()) parts.push_back({const_cast<std::byte*>(piece.data()), piece.size()});
    }
    iovec* next = parts.data();
    std::size_t count = parts.size();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        // sendmsg takes at most IOV_MAX parts per call; the rest go in later rounds.
        message.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
        if (descriptor >= 0) {  // goes with the first bytes of the frame
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* part = CMSG_FIRSTHDR(&message);
            part->cmsg_level = SOL_SOCKET;
            part->cmsg_type = SCM_RIGHTS;
            part->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(part), &descriptor, sizeof descriptor);
        }
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; with a deadline the
        // write does not block, and its wait goes through waitUntilReady.
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | (deadline_.has_value() ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline_.has_value() &&
                waitUntilReady(POLLOUT, std::nullopt) > 0) {
                continue;  // room again before the deadline
            }
            return false;
        }
        // Once any bytes are sent, the descriptor has gone with them and is not attached again.
        descriptor = -1;
        auto left = static_cast<std::size_t>(sent);
        // For parts of 8 and 100 bytes with 50 sent, the header is dropped and the second part
        // advances by 42, leaving 58.
        while (count > 0 && left >= next->iov_len) {  // drop the parts sent whole
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

bool FrameSocket::awaitReadable(const WaitPlan& wait) {
    // A nonzero result means data or a poll failure, and both return true so that receive can tell
    // which; a timeout falls through to spinning.
    if (wait.sleep.count() > 0 && waitUntilReady(POLLIN, wait.sleep) != 0) return true;  // data, or a failure: look
    return spinUntilReadable(wait.spin);
}

bool FrameSocket::spinUntilReadable(std::chrono::microseconds budget) {
    const auto end = std::chrono::steady_clock::now() + budget;
    pollfd waiting{fd_, POLLIN, 0};
    do {
        // A zero timeout only looks; any event, hang-up or error included, ends the spin.
        if (::poll(&waiting, 1, 0) != 0) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void FrameSocket::enlargeBuffers() {
    // The results of setsockopt are ignored, since the kernel may grant another size.
    const int bytes = kSocketBufferBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

FrameStatus FrameSocket::receive(std::uint32_t& kind, FrameBytes& body,
                                 std::optional<std::chrono::milliseconds> timeout) {
    // This limits only the wait for the frame to start; readAll then waits for the rest bounded by
    // the deadline alone.
    if (timeout.has_value()) {
        const int ready = waitUntilReady(POLLIN, *timeout);
        if (ready == 0) return FrameStatus::TimedOut;
        if (ready < 0) return FrameStatus::Closed;
    }
    FrameHeader header{};
    if (const FrameStatus status = readAll(reinterpret_cast<std::byte*>(&header), sizeof header);
        status != FrameStatus::Received) {
        return status;
    }
    // The size is refused before body.resize, so nothing is allocated for it.
    if (header.bodyLength > kMaxFrameBody) return FrameStatus::TooLarge;
    body.resize(header.bodyLength);
    if (const FrameStatus status = readAll(body.data(), body.size()); status != FrameStatus::Received) return status;
    // kind is set only on success, so a failed receive leaves the caller's value unchanged.
    kind = header.kind;
    return FrameStatus::Received;
}

// The descriptor stays open and owned, so a thread blocked in receive wakes with Closed instead of
// reading a closed descriptor.
void FrameSocket::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace kelsparse::platform
