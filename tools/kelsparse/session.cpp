/*
 * Creates and releases the solver object of a run. In-process, the service object is created
 * directly with a counting server lock. Otherwise the component runtime is initialised and the
 * registered local server activated, with pipe or socket standard output and error pointed at
 * /dev/null only for the activation. Activation failures become CommandError with a fix built by
 * activation_failure. The destructor releases the interface and uninitialises the runtime only
 * where the constructor set initialised_, and check reports calls that did not reach the object.
 */
#include "tools/kelsparse/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/registry.hpp"
#include "platform/system_messages.hpp"
#include "tools/kelsparse/command.hpp"

namespace kelsparse::command {
namespace {

// A started server inherits standard output and error. Where one of them is a pipe or a socket,
// the server would keep it open for the seconds it waits after its object is released, and whoever
// reads this command's output (a pipe into another program, a command substitution) would wait
// that long for its end. For the activation such a descriptor points at /dev/null, which is what
// the server then inherits; a terminal or a file is handed on as it is.
class PipesKeptFromServer {
public:
    // Buffered output is flushed while the descriptors still point at their pipes; flushed
    // afterwards it would end up in /dev/null.
    PipesKeptFromServer() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat status {};
            // A descriptor that fstat cannot examine, or that is neither a FIFO nor a socket, is
            // left as it is.
            if (::fstat(fd, &status) != 0 || !(S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) continue;
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            // The saved copy is taken at descriptor 10 or above and is close-on-exec, so the
            // server process does not inherit the pipe through it either.
            const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
            // A descriptor is redirected and recorded only when all three calls succeed. Otherwise
            // an unused copy is closed and the descriptor keeps its pipe.
            if (null >= 0 && saved >= 0 && ::dup2(null, fd) >= 0) {
                saved_[fd] = saved;
            } else if (saved >= 0) {
                ::close(saved);
            }
            // After dup2 the descriptor itself refers to /dev/null, so the extra descriptor is no
            // longer needed.
            if (null >= 0) ::close(null);
        }
    }
    ~PipesKeptFromServer() {
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            if (saved_[fd] < 0) continue;
            ::dup2(saved_[fd], fd);
            ::close(saved_[fd]);
        }
    }
    PipesKeptFromServer(const PipesKeptFromServer&) = delete;
    PipesKeptFromServer& operator=(const PipesKeptFromServer&) = delete;

private:
    // Indexed by descriptor number: slots 1 and 2 are used, and -1 means nothing was redirected.
    int saved_[3] = {-1, -1, -1};
};

std::string registered_command_line() {
    std::string line;
    const std::string key = "CLSID\\" + guid_registry_string(CLSID_CoKelSparse) + "\\LocalServer32";
    // The key's default value is read; any failure gives an empty command line.
    if (platform::registry_read_class_value(key, "", line) != S_OK) line.clear();
    return line;
}

std::string activation_failure(HRESULT result, const std::string& commandLine) {
    const std::string registry = platform::registry_location().string();
    const std::string beside = server_beside_command().string();
    switch (result) {
        case REGDB_E_CLASSNOTREG:
            return "the server class CoKelSparse is not registered in " + registry +
                   ": run `kelsparse register` (or `" + beside + " -RegServer`) first";
        case CO_E_SERVER_EXEC_FAILURE:
            return "the server could not be started: " + platform::system_message_text(result) +
                   " Registered command line: " + commandLine + " (in " + registry +
                   "); run `kelsparse status` to check it, or `kelsparse register` to register " + beside;
        default:
            return "CoKelSparse could not be activated (registry " + registry +
                   "): " + platform::system_message_text(result);
    }
}

}  // namespace

std::filesystem::path server_beside_command() {
    std::error_code error;
    // When /proc/self/exe cannot be read, the server is looked for in the current directory.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "KelSparseExe";
}

Session::Session(bool inProcess) : inProcess_(inProcess) {
    if (inProcess_) {
        void* object = nullptr;
        // The object counts its locks in lock_, and the process id reported is this process's own.
        const HRESULT created = service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock_);
        if (!succeeded(created)) {
            throw CommandError(ErrorKind::Failure, "the in-process solver object cannot be created: " +
                                                       platform::system_message_text(created));
        }
        solver_ = static_cast<IKelSparse*>(object);
        processId_ = static_cast<int>(::getpid());
        return;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    initialised_ = true;
    commandLine_ = registered_command_line();
    HRESULT activated = S_OK;
    {
        // The scope ends the redirection before the result is tested, so the descriptors are
        // restored before any error is thrown.
        PipesKeptFromServer quiet;
        activated = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                                     reinterpret_cast<void**>(&solver_));
    }
    // When a throwing constructor fails, the destructor does not run, so the runtime is
    // uninitialised here and the flag cleared.
    if (!succeeded(activated) || solver_ == nullptr) {
        solver_ = nullptr;
        CoUninitialize();
        initialised_ = false;
        throw CommandError(ErrorKind::ServerUnavailable, activation_failure(activated, commandLine_));
    }
    processId_ = platform::server_process_id(solver_);
}

Session::~Session() {
    if (solver_ != nullptr) solver_->Release();
    if (initialised_) CoUninitialize();
}

void Session::check(HRESULT result, const char* method) const {
    if (succeeded(result)) return;
    std::string message = std::string(method) + " did not reach the solver: " + platform::system_message_text(result);
    if (!inProcess_) message += " (server process " + std::to_string(processId_) + ")";
    // An in-process failure is a plain failure; a server call that does not arrive marks the
    // server unavailable and names its process id.
    throw CommandError(inProcess_ ? ErrorKind::Failure : ErrorKind::ServerUnavailable, message);
}

nlohmann::ordered_json Session::describe() const {
    nlohmann::ordered_json server;
    server["mode"] = inProcess_ ? "in-process" : "server";
    server["pid"] = processId_;
    if (!inProcess_) {
        server["registry"] = platform::registry_location().string();
        server["command_line"] = commandLine_;
    }
    return server;
}

}  // namespace kelsparse::command
