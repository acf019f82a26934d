// One end of the runtime's private connection: frames of a 32-bit kind and a body of at most
// kMaxFrameBody bytes, each preceded by its length. Writes never raise SIGPIPE: a closed peer is an
// ordinary failure. The socket is closed with the object.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelsparse::platform {

// The largest body a frame may have; a longer one is refused before anything is allocated for it.
constexpr std::uint32_t kMaxFrameBody = 1u << 30;

// Grows without setting its new elements: a frame body is overwritten by what arrives anyway.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};
using FrameBytes = std::vector<std::byte, UninitializedAllocator<std::byte>>;

// The socket buffers asked for on each end: large enough that a request of a few megabytes does
// not make the two processes take turns many times.
constexpr int kSocketBufferBytes = 4 << 20;

enum class FrameStatus {
    Received,
    Closed,    // the peer closed the connection (or it broke) before a whole frame arrived
    TooLarge,  // the header announced a body above kMaxFrameBody; nothing of it was read
    TimedOut,  // nothing arrived within the time limit
};

// Whether a wait for the next frame should first look for it without sleeping. Waking a sleeping
// thread costs tens of microseconds on some systems, as much as a short call; looking costs the
// processor while it lasts, and helps nothing when the other end shares this processor. So it is
// done while it keeps finding the frame in time; each time it does not, that many more waits
// (2, 4, ... 64) sleep at once before it is tried again.
class SpinPolicy {
public:
    static constexpr std::chrono::microseconds kBudget{20};

    bool shouldSpin() {
        if (skip_ == 0) return true;
        --skip_;
        return false;
    }
    void record(bool found) {
        if (found) {
            misses_ = 0;
            return;
        }
        misses_ = misses_ < kMaxMisses ? misses_ + 1 : kMaxMisses;
        skip_ = 1 << misses_;
    }

private:
    static constexpr int kMaxMisses = 6;
    int misses_ = 0;
    int skip_ = 0;
};

// How a client waits for the reply to a call whose method took `expected` the last time: it looks
// for it without sleeping until that long and a quarter more, so that the reply is taken as it
// arrives, without the wake-up (at least SpinPolicy::kBudget). A call expected to last longer than
// kLongestReplySpin is slept through first, up to kWakeMargin before its expected end: looking for
// the whole of it would keep a processor from the server's own threads.
constexpr std::chrono::microseconds kLongestReplySpin{1000};
constexpr std::chrono::microseconds kWakeMargin{200};  // a timer's lateness and a wake-up, with room
struct WaitPlan {
    std::chrono::microseconds sleep;  // asleep, woken by the reply or the end of this
    std::chrono::microseconds spin;   // then looking without sleeping
};
inline WaitPlan reply_wait_plan(std::chrono::nanoseconds expected) {
    const auto wanted = std::chrono::duration_cast<std::chrono::microseconds>(expected + expected / 4);
    if (wanted <= kLongestReplySpin) return {std::chrono::microseconds{0}, std::max(wanted, SpinPolicy::kBudget)};
    const auto awake = std::chrono::duration_cast<std::chrono::microseconds>(expected) - kWakeMargin;
    return {awake, std::min(wanted - awake, kLongestReplySpin)};
}

class FrameSocket {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameSocket(int descriptor) : fd_(descriptor) {}
    ~FrameSocket();
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    // Sends one frame whose body is `pieces` in order (gathered by the socket, not copied), with a
    // copy of `descriptor` when it is not -1; false when the connection is gone.
    bool send(std::uint32_t kind, std::span<const std::span<const std::byte>> pieces, int descriptor = -1);
    bool send(std::uint32_t kind, std::span<const std::byte> body, int descriptor = -1) {
        const std::span<const std::byte> whole[1] = {body};
        return send(kind, whole, descriptor);
    }

    // Receives one frame. With a time limit, only the wait for its first byte is limited (a
    // deadline limits all of it). A descriptor that came with it is kept for takeDescriptor() (any
    // other is closed).
    FrameStatus receive(std::uint32_t& kind, FrameBytes& body,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Looks for data to read again and again without sleeping, for at most `budget`; true as soon
    // as there is some (or the connection ended or broke: the next receive tells which).
    bool spinUntilReadable(std::chrono::microseconds budget);
    // Sleeps until there is data to read or `wait.sleep` has passed, then looks for it as
    // spinUntilReadable for `wait.spin`; true as soon as there is some.
    bool awaitReadable(const WaitPlan& wait);

    // Asks for socket buffers of kSocketBufferBytes in both directions (the system may give less).
    void enlargeBuffers();

    // Until it is set again: every wait of a send or receive ends at `deadline` (none: they wait as
    // long as it takes). A send then fails, a receive returns TimedOut, and deadlinePassed() is true.
    void setDeadline(std::optional<Clock::time_point> deadline) {
        deadline_ = deadline;
        deadlinePassed_ = false;
    }
    bool deadlinePassed() const { return deadlinePassed_; }

    // Ends both directions: a thread blocked in receive returns Closed; the peer sees the end.
    void shutdown();

    // The descriptor that came with the frames received since the last call (-1 when none); the
    // caller owns it.
    int takeDescriptor();

    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller; the object then closes nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    // Waits until the socket is ready for `events`, for at most `limit` and not past the deadline:
    // > 0 ready (or ended), 0 timed out, < 0 failed.
    int waitUntilReady(short events, std::optional<std::chrono::nanoseconds> limit);
    // Reads exactly `length` bytes; Closed when the connection ends first, TimedOut at the deadline.
    FrameStatus readAll(std::byte* to, std::size_t length);

    int fd_;
    int received_ = -1;
    std::optional<Clock::time_point> deadline_;
    bool deadlinePassed_ = false;
};

}  // namespace kelsparse::platform
