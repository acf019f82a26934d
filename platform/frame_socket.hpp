// One end of the runtime's private connection: frames of a 32-bit kind and a body of at most
// kMaxFrameBody bytes, each preceded by its length. Writes never raise SIGPIPE: a closed peer is an
// ordinary failure. The socket is closed with the object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelsparse::platform {

// The largest body a frame may have; a longer one is refused before anything is allocated for it.
constexpr std::uint32_t kMaxFrameBody = 1u << 30;

enum class FrameStatus {
    Received,
    Closed,    // the peer closed the connection (or it broke) before a whole frame arrived
    TooLarge,  // the header announced a body above kMaxFrameBody; nothing of it was read
    TimedOut,  // nothing arrived within the time limit
};

class FrameSocket {
public:
    explicit FrameSocket(int descriptor) : fd_(descriptor) {}
    ~FrameSocket();
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    // Sends one frame (header and body in one call where the socket takes it); false when the
    // connection is gone.
    bool send(std::uint32_t kind, std::span<const std::byte> body);

    // Receives one frame. With a time limit, only the wait for its first byte is limited.
    FrameStatus receive(std::uint32_t& kind, std::vector<std::byte>& body,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Ends both directions: a thread blocked in receive returns Closed; the peer sees the end.
    void shutdown();

    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller; the object then closes nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace kelsparse::platform
