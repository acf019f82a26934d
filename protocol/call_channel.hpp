// The call channel of a connection: memory shared by the client and its server (a sealed memory
// file the client makes and sends once) through which calls travel without a system call on the
// way, while both ends are awake.
//
// The client writes a request body into the request area, its length into the control block and
// the number of requests posted so far into `requestCount`; the server, looking at that count
// between calls, serves the request where it lies (the arrays stay in the request area, and the
// reply carries only their entry counts), writes the reply into the reply area and its number into
// `replyCount`. An end that stops looking, to sleep on the connection, first sets its `asleep` flag
// and looks once more; an end that posts and finds the other asleep also sends a frame on the
// connection to wake it (wake to the server, reply-ready to the client). Both flags and counts are
// sequentially consistent, so that of two ends racing, at least one sees the other. Frames that
// woke nobody are read later and change nothing: the counts tell what is there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace kelsparse::host {

struct ChannelControl {
    alignas(64) std::atomic<std::uint64_t> requestCount;  // written by the client
    std::atomic<std::uint64_t> requestLength;
    std::atomic<std::uint32_t> clientAsleep;
    alignas(64) std::atomic<std::uint64_t> replyCount;  // written by the server
    std::atomic<std::uint64_t> replyLength;
    std::atomic<std::uint32_t> serverAsleep;
};
// The control block at the start of a mapped channel.
inline ChannelControl& channel_control(std::byte* channel) {
    return *std::launder(reinterpret_cast<ChannelControl*>(channel));
}

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "the channel's counts are shared between processes: they must be free of locks");

constexpr std::size_t kChannelBytes = std::size_t{1} << 20;
constexpr std::size_t kChannelRequestAt = 4096;  // after the control block
constexpr std::size_t kChannelReplyBytes = 64 * 1024;
constexpr std::size_t kChannelReplyAt = kChannelBytes - kChannelReplyBytes;
constexpr std::size_t kChannelRequestBytes = kChannelReplyAt - kChannelRequestAt;
static_assert(sizeof(ChannelControl) <= kChannelRequestAt);

}  // namespace kelsparse::host
