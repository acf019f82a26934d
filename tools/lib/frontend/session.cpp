/*
 * Implements Session, which gives a run one IKelSparse to call. In process, the object is created
 * directly with a counting lock and this process's id. Otherwise the component runtime activates
 * the registered local server, with the requested environment settings in place only during
 * activation, and every failure becomes a CommandError that explains the cause and the remedy.
 * Each solver call goes through check, which turns a failed HRESULT into such an error naming the
 * method. configure must run before analyse, because analyse repeats SetConfig with the stored
 * directory when it raises the space request. Free functions pick and vet the log directory and
 * find the server beside the command.
 */
#include "tools/lib/frontend/session.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <sstream>

#include "platform/registry.hpp"
#include "platform/system_messages.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/fill_estimate.hpp"
#include "tools/lib/problem_size.hpp"

namespace kelsparse::command {
namespace {

// Uses the stream's default formatting: 2.5 gives "2.5 s" and 30 gives "30 s".
std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// configure and analyse pass the same pair, so when analyse raises the space request only the last
// SetConfig argument differs.
constexpr double kOFrac = 0.05;  // the object's defaults: free address space left unreserved,
constexpr double kRatio = 0.75;  // integer bytes per real byte
constexpr int kAnalyseJob = 1;   // choose the block triangular form and the pivots

// Reads the default value of the class's LocalServer32 key. When the read fails the line is left
// empty rather than partial. It is used only in messages and describe.
std::string registered_command_line() {
    std::string line;
    const std::string key = "CLSID\\" + guid_registry_string(CLSID_CoKelSparse) + "\\LocalServer32";
    if (platform::registry_read_class_value(key, "", line) != S_OK) line.clear();
    return line;
}

// The class-not-registered case gives different advice depending on whether a KelSparseExe exists
// where server_beside_command looks. Without one, the user is pointed at registering a server;
// with one, at `kelsparse register`.
std::string activation_failure(HRESULT result, const std::string& commandLine) {
    const std::string registry = platform::registry_location().string();
    const std::string beside = server_beside_command().string();
    switch (result) {
        case REGDB_E_CLASSNOTREG:
            if (!std::filesystem::exists(beside)) {
                return "the server class CoKelSparse is not registered in " + registry +
                       ", and no KelSparseExe was found beside " +
                       std::filesystem::path(beside).parent_path().string() +
                       ": register one with `KelSparseExe -RegServer`";
            }
            return "the server class CoKelSparse is not registered in " + registry +
                   ": run `kelsparse register` (or `" + beside + " -RegServer`) first";
        case CO_E_SERVER_EXEC_FAILURE:
            return "the server could not be started: " + platform::system_message_text(result) +
                   " Registered command line: " + commandLine + " (in " + registry +
                   "); run `kelsparse status` to check it, or `kelsparse register` to register " + beside;
        case REGDB_E_READREGDB:
            return "CoKelSparse could not be activated: " + platform::system_message_text(result) + " " +
                   platform::damaged_store_remedy();
        default:
            return "CoKelSparse could not be activated (registry " + registry +
                   "): " + platform::system_message_text(result);
    }
}

// The fallback folder lies in the temporary directory that every user may write to: it is made
// private (0700) when missing, and refused when it is a symbolic link, no directory, another user's
// or writable by others, since whoever controls it controls where the solver's log goes. "" when
// it may be used, else why not.
std::string private_folder_problem(const std::filesystem::path& folder) {
    // An existing entry is accepted here only so that the checks below examine it. A folder made
    // just now is checked too.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string("it cannot be made: ") + std::strerror(errno);
    struct stat status {};
    // lstat rather than stat, so that a link is reported as a link instead of as its target.
    if (::lstat(folder.c_str(), &status) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(status.st_mode)) return "it is not a directory";
    // Ownership is compared with the effective user id.
    if (status.st_uid != ::geteuid()) {
        return "it belongs to user " + std::to_string(status.st_uid) + ", not to this user (" +
               std::to_string(::geteuid()) + ")";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // Four octal digits of the permission bits: a folder of mode 0775 is refused with "(mode
        // 0775)".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("others may write to it (mode ") + mode + ")";
    }
    return {};
}

// Makes `directory` and the folders above it that are missing; the directory itself private (0700).
void make_private_directory(const std::filesystem::path& directory) {
    // The error_code overload keeps a failure from throwing. The caller detects it afterwards with
    // is_directory.
    std::error_code error;
    std::filesystem::create_directories(directory.parent_path(), error);
    ::mkdir(directory.c_str(), 0700);  // fails when it exists, which the caller looks at
}

// Settings in this process's environment for the life of the object, put back as they were after.
class ScopedEnvironment {
public:
    // Each previous value is recorded before it is overwritten. A name listed twice is still
    // restored correctly: its second record holds the first setting, which the reverse walk in the
    // destructor undoes first.
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& settings) {
        for (const auto& [name, value] : settings) {
            const char* previous = std::getenv(name.c_str());
            saved_.push_back({name, previous != nullptr ? previous : "", previous != nullptr});
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Restoring in reverse order of setting is what makes repeated names end with their original
    // value.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                ::unsetenv(it->name.c_str());
            }
        }
    }
    // A copy would restore the same settings twice.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // `had` separates a variable that was unset, which is unset again, from one that was set to an
    // empty value.
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace

std::string default_workdir(std::string& note) {
    namespace fs = std::filesystem;
    // The note is cleared first, so a successful call always leaves it empty.
    note.clear();
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    fs::path directory;
    // XDG_STATE_HOME counts only when it is absolute. HOME counts only when it is non-empty.
    if (state != nullptr && fs::path(state).is_absolute()) {
        directory = fs::path(state) / "kelsparse";
    } else if (home != nullptr && *home != '\0') {
        directory = fs::path(home) / ".local" / "state" / "kelsparse";
    }
    std::error_code error;
    if (directory.empty()) {
        note = "neither XDG_STATE_HOME nor HOME is set";
    } else if (directory.string().size() > kLongestWorkdir) {
        note = directory.string() + " is longer than " + std::to_string(kLongestWorkdir) + " bytes";
    } else if (make_private_directory(directory), !fs::is_directory(directory, error)) {
        note = directory.string() + " cannot be made";
    }
    // A trailing slash is normalised away, so HOME=/home/u/ gives /home/u/.local/state/kelsparse.
    if (note.empty()) return directory.lexically_normal().string();
    // The fallback is named by user id, so uid 1000 gets kelsparse-1000 in the temporary
    // directory.
    const fs::path fallback =
        (fs::temp_directory_path(error) / ("kelsparse-" + std::to_string(::getuid()))).lexically_normal();
    // A refusal throws with two reasons: why the first choice was not used, and why the fallback
    // is refused.
    if (const std::string problem = private_folder_problem(fallback); !problem.empty()) {
        throw CommandError(ErrorKind::Failure, note + "; the fallback folder of the log " + fallback.string() +
                                                   " is refused: " + problem +
                                                   "; remove it, or give the solver a working directory");
    }
    note += "; the log goes to " + fallback.string() + " instead";
    return fallback.string();
}

std::string log_path(const std::string& workdir) {
    return (std::filesystem::path(workdir) / kSolverLogFile).string();
}

// Checking with lstat first reports a link or a non-regular file with its own reason. A missing
// log passes this check, and the open below creates it with owner-only permission bits.
std::string log_write_problem(const std::string& workdir) {
    const std::string log = log_path(workdir);
    struct stat status {};
    if (::lstat(log.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) return "it is a symbolic link, which the solver does not follow";
        if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    }
    const int file = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // The reason is the errno text of the failed open.
    if (file < 0) return std::strerror(errno);
    ::close(file);
    return {};
}

// dladdr on this very function names the file that holds this code, which is the shared extension
// when it is loaded by Python. /proc/self/exe is used only when dladdr gives nothing.
std::filesystem::path server_beside_command() {
    namespace fs = std::filesystem;
    // The file this code was loaded from: the command itself, or the Python module's extension.
    Dl_info loaded{};
    std::error_code error;
    fs::path self = ::dladdr(reinterpret_cast<void*>(&server_beside_command), &loaded) != 0 && loaded.dli_fname
                        ? fs::path(loaded.dli_fname)
                        : fs::read_symlink("/proc/self/exe", error);
    const fs::path folder = fs::absolute(self, error).parent_path();
    // The command lies beside the server (build/ or bin/ of a prefix); the Python extension two
    // folders below it in the build (build/python/kelsparse) and four below the prefix when
    // installed (lib/python3.X/dist-packages/kelsparse).
    for (const fs::path& candidate : {folder / "KelSparseExe", folder / ".." / ".." / "KelSparseExe",
                                      folder / ".." / ".." / ".." / ".." / "bin" / "KelSparseExe"}) {
        // The first candidate that exists wins. When none exists, the path beside this code is
        // returned, so messages name where the server was expected.
        if (fs::exists(candidate, error)) return candidate.lexically_normal();
    }
    return folder / "KelSparseExe";
}

// In process, no runtime initialisation takes place and the constructor returns early, so the time
// limit and the environment settings are not used.
Session::Session(bool inProcess, double timeLimit, const std::vector<std::pair<std::string, std::string>>& environment)
    : inProcess_(inProcess), timeLimit_(timeLimit) {
    if (inProcess_) {
        void* object = nullptr;
        const HRESULT created = service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock_);
        if (!succeeded(created)) {
            throw CommandError(ErrorKind::Failure, "the in-process solver object cannot be created: " +
                                                       platform::system_message_text(created));
        }
        solver_ = static_cast<IKelSparse*>(object);
        processId_ = static_cast<int>(::getpid());
        return;
    }
    // initialised_ pairs this call with CoUninitialize in the destructor.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialised_ = true;
    // The command line is read before activation so that a failure message can quote it.
    commandLine_ = registered_command_line();
    HRESULT activated = S_OK;
    // The settings stay in place until the constructor ends and are put back even when it throws,
    // since the destructor also runs during unwinding.
    const ScopedEnvironment settings(environment);
    activated = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                                 reinterpret_cast<void**>(&solver_));
    // A throwing constructor gets no destructor call, so initialisation is undone here before the
    // throw.
    if (!succeeded(activated) || solver_ == nullptr) {
        solver_ = nullptr;
        CoUninitialize();
        initialised_ = false;
        throw CommandError(ErrorKind::ServerUnavailable, activation_failure(activated, commandLine_));
    }
    processId_ = platform::server_process_id(solver_);
    // The limit is set only when it is positive.
    if (timeLimit_ > 0.0) check(KelSparseSetCallTimeLimit(solver_, timeLimit_), "the call time limit");
}

Session::~Session() {
    // The object is released before the runtime is uninitialised, which the proxy of a server
    // needs.
    if (solver_ != nullptr) solver_->Release();
    if (initialised_) CoUninitialize();
}

void Session::check(HRESULT result, const char* method) const {
    if (succeeded(result)) return;
    // A timeout is reported with the limit and the process id, because the server process was
    // ended.
    if (result == RPC_E_TIMEOUT) {
        throw CommandError(ErrorKind::ServerUnavailable,
                           std::string(method) + " did not end within the time limit of " + seconds_text(timeLimit_) +
                               ": the server process " + std::to_string(processId_) + " was ended");
    }
    std::string message = std::string(method) + " did not reach the solver: " + platform::system_message_text(result);
    if (!inProcess_) message += " (server process " + std::to_string(processId_) + ")";
    // In process there is no server that could be unavailable, so the error kind is Failure there.
    throw CommandError(inProcess_ ? ErrorKind::Failure : ErrorKind::ServerUnavailable, message);
}

void Session::configure(const std::string& workdir) {
    // The directory is stored so that analyse can repeat SetConfig with it. The final 0 keeps the
    // object's default reservation.
    workdir_ = workdir;
    check(solver_->SetConfig(workdir_, kOFrac, kRatio, 0), "SetConfig");
}

void Session::analyse(const tools::CoordinateMatrix& a, const double* cntl, const int* icntl, int* info,
                      double* rinfo) {
    const int NE = a.entries();
    // The analysis's need grows with the fill of its elimination: sized from a symbolic estimate of
    // it, the analysis is not refused for want of space and repeated.
    analysisSpace_ = analysis_request(a);
    // KEEP (the permutations of JOB 2) and IW (the changed columns of ICNTL(8)) are not read.
    std::vector<int> keep(static_cast<std::size_t>(a.m) + static_cast<std::size_t>(a.n), 0);
    std::vector<int> flags(static_cast<std::size_t>(a.n), 0);
    // KEEP is sized M+N and zeroed. It is passed together with the matrix's values, rows and
    // columns.
    check(solver_->KS30ADX(a.m, a.n, NE, kAnalyseJob, analysisSpace_, a.values.data(), a.rows.data(), a.cols.data(),
                           keep.data(), cntl, icntl, flags.data(), info, rinfo),
          "KS30ADX");
    // A negative INFO(1) is an error, so the space request is left unchanged. A warning, being
    // positive, still goes on.
    if (info[0] < 0) return;
    // The space follows from NE, the analysis's LA and INFO(4), the factorization estimate
    // (info[3]). A positive result means the request is raised.
    const int factorSpace = tools::factorization_space(NE, analysisSpace_, info[3]);
    if (factorSpace > 0) check(solver_->SetConfig(workdir_, kOFrac, kRatio, factorSpace), "SetConfig");
}

void Session::factorize(const tools::CoordinateMatrix& a, int job, const double* values, const double* cntl,
                        const int* icntl, int* info, double* rinfo) {
    check(solver_->KS30BDX(a.m, a.n, a.entries(), job, values, cntl, icntl, info, rinfo), "KS30BDX");
}

void Session::solve(const tools::CoordinateMatrix& a, const double* b, bool transposed, int job, const double* cntl,
                    const int* icntl, std::array<double, 3>& error, int* info, double* x) {
    // d is the length of the right-hand side and g the length of the solution. For M=3, N=5, a
    // plain solve reads 3 entries of b and writes 5 to x. A transposed solve reads 5 and writes 3.
    // solution always holds max(M, N) = 5.
    const std::size_t d = static_cast<std::size_t>(transposed ? a.n : a.m);
    const std::size_t g = static_cast<std::size_t>(transposed ? a.m : a.n);
    std::vector<double> rhs(b, b + d);                                           // work space of the solve
    std::vector<double> solution(static_cast<std::size_t>(std::max(a.m, a.n)));  // a transposed solve writes max(M, N)
    {
            check(solver_->KS30CDX(a.m, a.n, transposed ? 1 : 0, job, cntl, icntl, rhs.data(), error.data(), info,
                               solution.data()),
              "KS30CDX");
    }
    // Only the first g entries are copied, because the buffer may be longer than x.
    std::copy(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(g), x);
}

int Session::rank(const tools::CoordinateMatrix& a, std::vector<int>& rows, std::vector<int>& cols) {
    // Both vectors are resized to M and N entries and zeroed before the call fills them.
    rows.assign(static_cast<std::size_t>(a.m), 0);
    cols.assign(static_cast<std::size_t>(a.n), 0);
    int rank = 0;
    check(solver_->KS21ADX(a.m, a.n, &rank, rows.data(), cols.data()), "KS21ADX");
    return rank;
}

// An in-process session reports only mode and pid. time_limit appears only when a limit is set.
nlohmann::ordered_json Session::describe() const {
    nlohmann::ordered_json server;
    server["mode"] = inProcess_ ? "in-process" : "server";
    server["pid"] = processId_;
    if (!inProcess_) {
        server["registry"] = platform::registry_location().string();
        server["command_line"] = commandLine_;
        if (timeLimit_ > 0.0) server["time_limit"] = timeLimit_;
    }
    return server;
}

}  // namespace kelsparse::command
