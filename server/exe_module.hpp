// CExeModule: the server module of the process. It counts the reasons to stay alive (one lock per
// live service object, plus the clients' explicit server locks) and ends the process a few seconds
// after the count has fallen to 0: the monitor thread waits for the shutdown event, waits for 5000 ms
// of quiet, and posts the quit message to the main thread, whose message loop then ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/event.hpp"
#include "runtime/com_runtime.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::host {

class CExeModule final : public service::ServerLock {
public:
    CExeModule() = default;
    CExeModule(const CExeModule&) = delete;
    CExeModule& operator=(const CExeModule&) = delete;
    ~CExeModule();

    // Records the thread that runs the message loop and receives the quit message.
    void Init(std::uint32_t mainThreadId);
    // Ends the monitor thread if it still runs.
    void Term();

    // Atomic increment; returns the new count.
    long Lock() override;
    // Atomic decrement; at 0 sets the activity flag and signals the shutdown event.
    long Unlock() override;

    // The server process works in its object's directory: the line the runtime logs when the client
    // goes away during a call goes to the log there, the distributed engine's workers start in the
    // server's current directory, and a relative hosts file handed to the engine is read from there.
    // (The object itself opens its files relative to its own directory descriptor.)
    void followWorkingDirectory(int directory) override;

    // Creates the shutdown event and starts the monitor thread; whether the thread was started.
    bool StartMonitor();

    // The quiet time after the last Unlock to 0 before the quit message is posted.
    static constexpr std::chrono::milliseconds kQuietTime{5000};
    // The pause between the end of the message loop and the process exit.
    static constexpr std::chrono::milliseconds kExitPause{1000};

    long lockCount() const { return count.load(); }
    DWORD classCookie = 0;  // the class-object registration, revoked when the loop ends

private:
    void MonitorShutdown();

    std::atomic<long> count{0};
    std::uint32_t mainThread = 0;
    std::unique_ptr<platform::Event> shutdownEvent;
    std::atomic<bool> activity{false};
    std::thread monitor;
};

// Serving: starts the monitor, registers the class object for single use, runs the message loop
// until the quit message, revokes the class object and pauses before returning S_OK. A process that
// the runtime did not start (no client connection) says so once on standard error and waits. A
// process whose command line carries the runtime's option (`runtimeOption`) without the runtime's
// connection has no client that could ever come: it says why on standard error and returns
// CO_E_SERVER_EXEC_FAILURE at once, serving nothing.
HRESULT serve(CExeModule& module, bool runtimeOption = false);

constexpr const char* kNoRuntimeMessage =
    "KelSparseExe: not started by the component runtime; waiting for it (use -RegServer to register)\n";
constexpr const char* kNoConnectionMessage =
    "KelSparseExe: -Embedding is the component runtime's option, but %s: there is no client to serve\n";

}  // namespace kelsparse::host
