// The solver object a run talks to: CoKelSparse activated in its own KelSparseExe process through
// the component runtime, or (--in-process) a service object in this process behind the same
// interface.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/kernel.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// The KelSparseExe installed with this program (build/KelSparseExe, or bin/ of a prefix), found
// from the command or from the Python module's extension, whichever this code runs in.
std::filesystem::path server_beside_command();

// Where the solver keeps its log when no working directory is given: $XDG_STATE_HOME/kelsparse, else
// ~/.local/state/kelsparse, created private (0700) when missing. The solver takes a directory of at
// most 255 bytes: when that one is longer or cannot be made, the fallback is kelsparse-UID in the
// temporary directory, and `note` says why (otherwise it is left empty). The fallback is made
// private (0700) when missing; when it is a symbolic link, no directory, owned by another user or
// writable by group or others, CommandError (failure) names it and says why.
std::string default_workdir(std::string& note);

constexpr const char* kSolverLogFile = "KelSparseExe.out";  // the solver's log in its working directory

// The solver's log in `workdir`.
std::string log_path(const std::string& workdir);
// Why the solver could not append to its log in `workdir` ("" when it can): the log is opened for
// appending as the solver opens it (created when missing, owner-only, a symbolic link not followed).
std::string log_write_problem(const std::string& workdir);

constexpr std::size_t kLongestWorkdir = 255;  // bytes; SetConfig keeps its directory for a longer one

class Session {
public:
    // Activates the object; throws CommandError (server unavailable) with what went wrong and how
    // to fix it. A `timeLimit` above 0 (seconds) bounds every call to the server: a call that has
    // not ended by then fails, and the server process is ended (no effect in process). The
    // `environment` settings (name, value) are in this process's environment while the server is
    // started, which takes it as its own, and are put back as they were after.
    explicit Session(bool inProcess, double timeLimit = 0.0,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    IKelSparse& solver() { return *solver_; }
    bool inProcess() const { return inProcess_; }
    // The service object itself when it lives in this process (null for a server's), for what its
    // interface does not return.
    const service::CCoKelSparse* inProcessObject() const {
        return inProcess_ ? static_cast<const service::CCoKelSparse*>(solver_) : nullptr;
    }
    int processId() const { return processId_; }

    // Throws CommandError (server unavailable) when a call of `method` did not reach the object,
    // for instance because the server process has ended.
    void check(HRESULT result, const char* method) const;

    // "mode", "pid", and for a server the registry and the registered command line.
    nlohmann::ordered_json describe() const;

    // SetConfig with `workdir` (an existing directory of at most 255 bytes) and the object's
    // default reservation; later space requests repeat it with the same directory. The object keeps
    // `workdir` as its own directory: in process, the process's current directory never changes.
    void configure(const std::string& workdir);

    // The block-triangular methods on `a`, each checked to have reached the object (the outcome is
    // INFO(1)). The analysis (JOB 1) gets space for twice its least need; when its estimate INFO(4)
    // of the factorization's need is larger than that space, the request is raised (SetConfig)
    // with a margin, so that the factorization is not refused for want of space and repeated.
    void analyse(const tools::CoordinateMatrix& a, const double* cntl, const int* icntl, int* info, double* rinfo);
    void factorize(const tools::CoordinateMatrix& a, int job, const double* values, const double* cntl,
                   const int* icntl, int* info, double* rinfo);
    // KS30CDX on a copy of `b` (the solve may use it as work space): the solution, N entries (M
    // when transposed), in `x`; ERROR(1..3) in `error`.
    void solve(const tools::CoordinateMatrix& a, const double* b, bool transposed, int job, const double* cntl,
               const int* icntl, std::array<double, 3>& error, int* info, double* x);
    // KS21ADX: the rank; the rows and columns with a pivot first (increasing), the others after.
    int rank(const tools::CoordinateMatrix& a, std::vector<int>& rows, std::vector<int>& cols);

private:
    class CountingLock final : public service::ServerLock {
    public:
        long Lock() override { return ++count; }
        long Unlock() override { return --count; }
        long count = 0;
    };

    bool inProcess_;
    double timeLimit_;
    bool initialised_ = false;
    std::string workdir_;
    int analysisSpace_ = 0;  // the LA of the last analysis
    int processId_ = 0;
    std::string commandLine_;
    CountingLock lock_;  // the in-process object's server lock
    IKelSparse* solver_ = nullptr;
};

}  // namespace kelsparse::command
