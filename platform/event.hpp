// An event with automatic reset: set() wakes one wait (or the next one), which clears it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelsparse::platform {

class Event {
public:
    void set() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        changed_.notify_one();
    }

    // Waits until the event is signalled (and clears it), or until `timeout` has passed; whether it was signalled.
    bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto signalled = [this] { return signalled_; };
        if (timeout.has_value()) {
            if (!changed_.wait_for(lock, *timeout, signalled)) return false;
        } else {
            changed_.wait(lock, signalled);
        }
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace kelsparse::platform
