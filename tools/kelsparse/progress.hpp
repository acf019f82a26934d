// Shows on a terminal which phase is running and for how long, so that a long analysis does not
// look hung. Nothing is shown unless standard output and standard error are both terminals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelsparse::command {

class Progress {
public:
    // With `keepLines` each finished phase leaves a line with its time on standard error (for a
    // JSON report, which shows nothing on the terminal until the end); otherwise the running line
    // is cleared when the phase ends, and the report shows the time.
    explicit Progress(bool keepLines);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Starts timing a phase; on a terminal, a line "label ... 1.2 s" counts up until end().
    void begin(std::string label);
    // Ends the phase and returns its time in seconds.
    double end();

private:
    void tick();
    void show(double seconds);

    bool shown_;
    bool keepLines_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread ticker_;
};

// Runs `call` as the phase `label` of `progress`; returns its time in seconds (the phase ends also
// when the call throws).
double timed(Progress& progress, const std::string& label, const std::function<void()>& call);

}  // namespace kelsparse::command
