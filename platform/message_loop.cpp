// Thread messages: one queue per thread, made when a thread first waits on it or a message is
// posted to it. The server's main thread receives the runtime's calls and the quit message here.
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/com_runtime.hpp"

namespace kelsparse {
namespace {

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MSG> messages;
};

std::shared_ptr<MessageQueue> queue_of(std::uint32_t threadId) {
    static std::mutex tableMutex;
    static std::unordered_map<std::uint32_t, std::shared_ptr<MessageQueue>> queues;
    std::lock_guard<std::mutex> guard(tableMutex);
    std::shared_ptr<MessageQueue>& queue = queues[threadId];
    if (!queue) queue = std::make_shared<MessageQueue>();
    return queue;
}

}  // namespace

std::uint32_t GetCurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

bool GetMessage(MSG* message) {
    const std::shared_ptr<MessageQueue> queue = queue_of(GetCurrentThreadId());
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->arrived.wait(lock, [&] { return !queue->messages.empty(); });
    *message = std::move(queue->messages.front());
    queue->messages.pop_front();
    return message->message != WM_QUIT;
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
    queue->arrived.notify_one();
    return true;
}

}  // namespace kelsparse
