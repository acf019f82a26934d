/*
 * Registers the server executable in a private registry file inside a fresh temporary directory,
 * and points the registry variable at that file for the life of the program. Objects are activated
 * from this registry as local-server instances, and their handles kill the server process on
 * release. private_server_registry() holds the single instance; its destructor ends COM, restores
 * the variable and removes the directory. The solver factories and time_activations all go through
 * activate().
 */
#include "bench/lib/server_process.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "bench/lib/solvers.hpp"
#include "kelsparse/client.hpp"
#include "platform/registry.hpp"
#include "service/workspace/workspace.hpp"

namespace kelsparse::bench {
namespace {

constexpr const char* kRegistryVariable = "KELSPARSE_REGISTRY";
constexpr int kExitWaitMs = 5000;  // a killed process is gone long before this

std::string quoted(const std::string& path) {
    return '"' + path + '"';
}

// A descriptor that stands for process `pid` (the pid cannot be reused while it is open); -1 when
// there is no such process. Called through syscall: this C library's header lacks C linkage.
int open_process(int pid) {
    // Returns -1 when the call fails, for example when no process has that pid.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Ends the process behind `process` (-1 for none) and waits until it has gone.
void end_process(int process) {
    if (process < 0) return;
    // Sending the kill through the descriptor means it cannot reach another process that took the
    // pid. The wait happens only when the signal went out, and is bounded by kExitWaitMs.
    if (::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0) {
        pollfd ended{process, POLLIN, 0};  // readable once the process has ended
        ::poll(&ended, 1, kExitWaitMs);
    }
    ::close(process);
}

void release_and_end_server(IKelSparse* object) {
    const int pid = platform::server_process_id(object);
    // A pid of zero or below means no process was found, so there is nothing to end after the
    // release.
    const int process = pid > 0 ? open_process(pid) : -1;  // held across the release: the pid stays its own
    object->Release();
    end_process(process);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PrivateServerRegistry::PrivateServerRegistry() {
    std::error_code noTemporaryFolder;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporaryFolder);
    std::string pattern = (temporary / "kelsparse-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence pattern.data(). On failure, registered_ keeps
    // the error for every activate() and directory_ stays empty, which tells the destructor to
    // skip cleanup.
    if (noTemporaryFolder || ::mkdtemp(pattern.data()) == nullptr) {
        registered_ = REGDB_E_WRITEREGDB;
        return;
    }
    directory_ = pattern;
    // Saved so that the destructor can put the earlier value back instead of removing the
    // variable.
    if (const char* previous = std::getenv(kRegistryVariable)) {
        hadRegistry_ = true;
        previousRegistry_ = previous;
    }
    ::setenv(kRegistryVariable, (std::filesystem::path(directory_) / "registry.json").c_str(), 1);
    // The executable path is quoted so that a path with spaces stays one command.
    const std::string key = "CLSID\\" + guid_registry_string(CLSID_CoKelSparse) + "\\LocalServer32";
    registered_ = platform::registry_update(platform::RegistryRoot::ClassesRoot, [&](platform::RegistryEditor& editor) {
        return editor.set_value(key, "", quoted(KELSPARSE_SERVER_EXE));
    });
    // COM is initialized only when the directory was made, matching the destructor, which
    // uninitializes only when directory_ is set.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

PrivateServerRegistry::~PrivateServerRegistry() {
    if (directory_.empty()) return;
    CoUninitialize();
    if (hadRegistry_) {
        ::setenv(kRegistryVariable, previousRegistry_.c_str(), 1);
    } else {
        ::unsetenv(kRegistryVariable);
    }
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
}

ObjectHandle PrivateServerRegistry::activate(HRESULT& result) const {
    // A failed setup is reported with its own error, without trying to create an object.
    result = registered_;
    if (!succeeded(result)) return nullptr;
    IKelSparse* object = nullptr;
    result = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                              reinterpret_cast<void**>(&object));
    if (!succeeded(result)) return nullptr;
    return ObjectHandle(object, release_and_end_server);
}

const PrivateServerRegistry& private_server_registry() {
    // A function-local static is built on the first call and destroyed at program exit, so the
    // registry variable and the directory last as long as the program.
    static const PrivateServerRegistry registry;
    return registry;
}

namespace {

std::unique_ptr<Solver> server_solver(const char* name, ArrayPlace arrays) {
    const PrivateServerRegistry& registry = private_server_registry();
    HRESULT result = S_OK;
    ObjectHandle object = registry.activate(result);
    if (object == nullptr) {
        std::cerr << name << ": activation of " << KELSPARSE_SERVER_EXE << " failed, " << result_text(result)
                  << "; row skipped\n";
        return nullptr;
    }
    return make_object_solver(name, std::move(object), registry.directory(), arrays);
}

}  // namespace

std::unique_ptr<Solver> make_server_solver() {
    return server_solver(kServerSolverName, ArrayPlace::Own);
}

std::unique_ptr<Solver> make_shared_server_solver() {
    return server_solver(kSharedServerSolverName, ArrayPlace::Shared);
}

std::vector<ActivationTime> time_activations(const PrivateServerRegistry& registry, int count, HRESULT& failure) {
    std::vector<ActivationTime> times;
    failure = S_OK;
    for (int k = 0; k < count; ++k) {
        ActivationTime time;
        const auto start = std::chrono::steady_clock::now();
        ObjectHandle object = registry.activate(failure);
        time.createdMs = ms_since(start);
        // On failure the loop stops with the error in `failure`, and times holds only the
        // completed activations. Each handle dies at the end of its iteration, killing that server
        // before the next activation.
        if (object == nullptr) break;
        failure = object->SetConfig(registry.directory(), service::kDefaultOFrac, service::kDefaultRatio, 0);
        time.firstReplyMs = ms_since(start);
        if (!succeeded(failure)) break;
        times.push_back(time);
    }
    return times;
}

}  // namespace kelsparse::bench
