// The solver object a run talks to: CoKelSparse activated in its own KelSparseExe process through
// the component runtime, or (--in-process) a service object in this process behind the same
// interface.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "kelsparse/client.hpp"
#include "service/co_kelsparse.hpp"

namespace kelsparse::command {

// The KelSparseExe installed beside this program (build/KelSparseExe, or bin/ of a prefix).
std::filesystem::path server_beside_command();

class Session {
public:
    // Activates the object; throws CommandError (server unavailable) with what went wrong and how
    // to fix it.
    explicit Session(bool inProcess);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    IKelSparse& solver() { return *solver_; }
    bool inProcess() const { return inProcess_; }
    int processId() const { return processId_; }

    // Throws CommandError (server unavailable) when a call of `method` did not reach the object,
    // for instance because the server process has ended.
    void check(HRESULT result, const char* method) const;

    // "mode", "pid", and for a server the registry and the registered command line.
    nlohmann::ordered_json describe() const;

private:
    class CountingLock final : public service::ServerLock {
    public:
        long Lock() override { return ++count; }
        long Unlock() override { return --count; }
        long count = 0;
    };

    bool inProcess_;
    bool initialised_ = false;
    int processId_ = 0;
    std::string commandLine_;
    CountingLock lock_;  // the in-process object's server lock
    IKelSparse* solver_ = nullptr;
};

}  // namespace kelsparse::command
