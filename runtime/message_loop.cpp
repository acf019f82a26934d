// Thread messages: one queue per thread, made when a thread first waits on it or a message is
// posted to it. The server's main thread receives the runtime's calls and the quit message here.
//
// A waiting thread sleeps in poll() on an event descriptor of its queue, which every post signals,
// and on the descriptor it watches, if any: the server's main thread reads its client's requests
// itself, without a reader thread handing them over.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/com_runtime.hpp"

namespace kelsparse {
namespace {

struct MessageQueue {
    MessageQueue() : signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~MessageQueue() {
        if (signal >= 0) ::close(signal);
    }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    std::mutex mutex;
    std::deque<MSG> messages;
    int signal;  // readable while a post has not been seen by the waiting thread
    int watched = -1;
    std::function<void()> onReadable;
};

std::shared_ptr<MessageQueue> queue_of(std::uint32_t threadId) {
    static std::mutex tableMutex;
    static std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> queues;
    std::lock_guard<std::mutex> guard(tableMutex);
    std::shared_ptr<MessageQueue>& queue = queues[threadId];
    if (!queue) queue = std::make_shared<MessageQueue>();
    return queue;
}

// Sleeps until a post or the watched descriptor wakes the thread; true when the descriptor is
// ready (readable, or its connection ended).
bool wait_for_wake(MessageQueue& queue, int watched) {
    pollfd waiting[2] = {{queue.signal, POLLIN, 0}, {watched, POLLIN, 0}};
    const nfds_t count = watched >= 0 ? 2 : 1;
    const int limit = queue.signal >= 0 ? -1 : 10;  // without an event descriptor, look again every 10 ms
    int ready;
    do {
        ready = ::poll(waiting, count, limit);
    } while (ready < 0 && errno == EINTR);
    if (waiting[0].revents != 0) {
        std::uint64_t posts = 0;
        [[maybe_unused]] const ssize_t got = ::read(queue.signal, &posts, sizeof posts);  // rearms the signal
    }
    return count == 2 && waiting[1].revents != 0;
}

}  // namespace

std::uint32_t GetCurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

bool GetMessage(MSG* message) {
    const std::shared_ptr<MessageQueue> queue = queue_of(GetCurrentThreadId());
    for (;;) {
        int watched;
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (!queue->messages.empty()) {  // posted messages first: the quit message is never kept waiting
                *message = std::move(queue->messages.front());
                queue->messages.pop_front();
                return message->message != WM_QUIT;
            }
            watched = queue->watched;
        }
        if (wait_for_wake(*queue, watched)) {
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (queue->watched == watched) {
                *message = MSG{WM_APP, queue->onReadable};
                return true;
            }
        }
    }
}

void DispatchMessage(const MSG* message) {
    if (message->call) message->call();
}

bool PostThreadMessage(std::uint32_t threadId, std::uint32_t message, std::function<void()> call) {
    const std::shared_ptr<MessageQueue> queue = queue_of(threadId);
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        queue->messages.push_back(MSG{message, std::move(call)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put =
        ::write(queue->signal, &one, sizeof one);  // full only if never read: awake anyway
    return true;
}

namespace platform {

void watch_descriptor(int descriptor, std::function<void()> onReadable) {
    const std::shared_ptr<MessageQueue> queue = queue_of(GetCurrentThreadId());
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->watched = descriptor;
    queue->onReadable = std::move(onReadable);
}

void unwatch_descriptor() {
    const std::shared_ptr<MessageQueue> queue = queue_of(GetCurrentThreadId());
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->watched = -1;
    queue->onReadable = {};
}

}  // namespace platform

}  // namespace kelsparse
