// Server processes for tests: a private registry in which CoKelSparse runs the built KelSparseExe
// (or another command line), inside a temporary working directory, and the means to watch and
// end the processes a test started.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kelsparse/client.hpp"
#include "tests/support/temp_directory.hpp"

namespace kelsparse::test {

// The built server executable.
std::string server_executable();
// A path in double quotes, as a command line of the registry holds it.
std::string quoted(const std::string& path);

// For the life of the object: a temporary working directory holding a private registry named by
// KELSPARSE_REGISTRY, with LocalServer32 of CoKelSparse set to `commandLine` (the quoted server
// executable by default; an empty command line registers nothing), and the runtime initialised.
class PrivateServer {
public:
    explicit PrivateServer(const std::string& commandLine = quoted(server_executable()));
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::filesystem::path& path() const { return directory_.path(); }
    std::string registryFile() const { return (directory_.path() / "registry.json").string(); }

    // Activates CoKelSparse through the runtime; null (with the result in `result`) on failure.
    IKelSparse* activate(HRESULT* result = nullptr);

private:
    TemporaryWorkingDirectory directory_;
    std::string previousRegistry_;
    bool hadRegistry_ = false;
};

// A client process (kelsparse-test-client) that has activated a server and configured it with
// `workdir`, then, by `mode` (tests/programs/test_client.cpp): "idle" waits, "busy" and "channel"
// start a long analysis (returned once the call is made), "release" releases the object and ends.
struct ClientProcess {
    int pid = -1;
    int serverPid = -1;
};
ClientProcess start_test_client(const std::filesystem::path& workdir, const char* mode = "idle");

// The test client's command line for `workdir` and `mode`, for tests that start it themselves.
std::vector<std::string> test_client_command(const std::filesystem::path& workdir, const char* mode);

// Whether process `pid` still runs (a process that has ended and been reaped does not).
bool process_running(int pid);
// Waits until `pid` has ended, at most `limit`; how long it took (limit when it still runs).
std::chrono::milliseconds wait_for_exit(int pid, std::chrono::milliseconds limit);
// Ends `pid` with SIGKILL and waits until it has gone.
void kill_process(int pid);

// Every running process below `pid` (its children, theirs, ...).
std::vector<int> descendants_of(int pid);
// The command name of process `pid` (its comm; "" when it has gone).
std::string process_name(int pid);

// The CPU time process `pid` has used so far, user and system, all its threads (0 when it cannot be
// read).
double cpu_seconds(int pid);
// Ends a server and every process below it (the MPI daemon and the workers of its distributed
// engine): the processes below first, then the server, each with SIGKILL, waiting until each has gone.
void kill_process_tree(int pid);

}  // namespace kelsparse::test
