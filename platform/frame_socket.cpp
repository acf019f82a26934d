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

struct FrameHeader {
    std::uint32_t kind;
    std::uint32_t bodyLength;
};

// Reads exactly `length` bytes; false when the connection ends first.
bool readAll(int fd, std::byte* to, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::recv(fd, to, length, 0);
        if (got > 0) {
            to += got;
            length -= static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

FrameSocket::~FrameSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool FrameSocket::send(std::uint32_t kind, std::span<const std::span<const std::byte>> pieces) {
    std::size_t length = 0;
    for (const std::span<const std::byte>& piece : pieces) length += piece.size();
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
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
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

void FrameSocket::enlargeBuffers() {
    const int bytes = kSocketBufferBytes;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

FrameStatus FrameSocket::receive(std::uint32_t& kind, FrameBytes& body,
                                 std::optional<std::chrono::milliseconds> timeout) {
    if (timeout.has_value()) {
        pollfd waiting{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout->count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return FrameStatus::TimedOut;
        if (ready < 0) return FrameStatus::Closed;
    }
    FrameHeader header{};
    if (!readAll(fd_, reinterpret_cast<std::byte*>(&header), sizeof header)) return FrameStatus::Closed;
    if (header.bodyLength > kMaxFrameBody) return FrameStatus::TooLarge;
    body.resize(header.bodyLength);
    if (!readAll(fd_, body.data(), body.size())) return FrameStatus::Closed;
    kind = header.kind;
    return FrameStatus::Received;
}

void FrameSocket::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace kelsparse::platform
