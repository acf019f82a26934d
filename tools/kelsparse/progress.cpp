/*
 * Draws a self-updating elapsed-time line on standard error while a phase runs, using a ticker
 * thread that redraws every 100 ms. end() clears running_ under the mutex and wakes the thread so
 * that it stops. begin() ends any phase still open, and the destructor ends one left open. Timing
 * works even when nothing is shown, because start_ is set before the terminal check.
 */
#include "tools/kelsparse/progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace kelsparse::command {
namespace {

constexpr std::chrono::milliseconds kTickInterval{100};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Shown only when both streams are terminals, so redirecting either one turns the line off.
Progress::Progress(bool keepLines)
    : shown_(::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1), keepLines_(keepLines) {}

Progress::~Progress() {
    if (ticker_.joinable()) end();
}

void Progress::begin(std::string label) {
    if (ticker_.joinable()) end();
    label_ = std::move(label);
    start_ = std::chrono::steady_clock::now();
    if (!shown_) return;
    running_ = true;
    // The thread captures this, so the object must outlive it; end() joins it.
    ticker_ = std::thread([this] { tick(); });
}

double Progress::end() {
    const double seconds = seconds_since(start_);
    if (!ticker_.joinable()) return seconds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    ticker_.join();
    if (keepLines_) {
        // "\r\033[K" returns to the start of the line and erases it before the final text is
        // written.
        std::fprintf(stderr, "\r\033[K%s: %.3f s\n", label_.c_str(), seconds);
        std::fflush(stderr);
    } else {
        std::fputs("\r\033[K", stderr);  // the report shows the time
        std::fflush(stderr);
    }
    return seconds;
}

void Progress::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        show(seconds_since(start_));
        // The predicate wait lets end() stop the ticker at once rather than after up to 100 ms;
        // the mutex is released while waiting, so end() can take it.
        wake_.wait_for(lock, kTickInterval, [this] { return !running_; });
    }
}

void Progress::show(double seconds) {
    std::fprintf(stderr, "\r\033[K%s ... %.1f s", label_.c_str(), seconds);
    std::fflush(stderr);
}

double timed(Progress& progress, const std::string& label, const std::function<void()>& call) {
    progress.begin(label);
    try {
        call();
    } catch (...) {
        progress.end();
        throw;
    }
    return progress.end();
}

}  // namespace kelsparse::command
