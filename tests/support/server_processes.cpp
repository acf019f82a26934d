/*
 * Process control for server tests on Linux. PrivateServer points KELSPARSE_REGISTRY at a file in
 * its temporary directory, optionally writes the server's LocalServer32 command line, and
 * initialises the runtime; the destructor undoes these in reverse order. activate asks the runtime
 * for a local-server CoKelSparse. start_test_client forks the test client and reads a server pid
 * from its output. The /proc readers report CPU time, liveness, names and descendants, so that
 * tests can wait for a server or kill it together with everything below it.
 */
#include "tests/support/server_processes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/registry.hpp"

namespace kelsparse::test {

std::string server_executable() {
    return KELSPARSE_SERVER_EXE;
}

std::string quoted(const std::string& path) {
    std::string line(1, '"');
    line.append(path).push_back('"');
    return line;
}

PrivateServer::PrivateServer(const std::string& commandLine) {
    // The earlier value is saved before it is overridden, so the destructor can restore it or
    // unset the variable.
    if (const char* previous = std::getenv("KELSPARSE_REGISTRY")) {
        hadRegistry_ = true;
        previousRegistry_ = previous;
    }
    ::setenv("KELSPARSE_REGISTRY", registryFile().c_str(), 1);
    if (!commandLine.empty()) {
        // The command line is stored under the key's unnamed value, "".
        const std::string key = "CLSID\\" + guid_registry_string(CLSID_CoKelSparse) + "\\LocalServer32";
        const HRESULT written = platform::registry_update(
            platform::RegistryRoot::ClassesRoot,
            [&](platform::RegistryEditor& editor) { return editor.set_value(key, "", commandLine); });
        // Any result other than S_OK throws, so the test stops before the runtime is initialised.
        if (written != S_OK) throw std::runtime_error("cannot write the private registry");
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

PrivateServer::~PrivateServer() {
    CoUninitialize();
    if (hadRegistry_) {
        ::setenv("KELSPARSE_REGISTRY", previousRegistry_.c_str(), 1);
    } else {
        ::unsetenv("KELSPARSE_REGISTRY");
    }
}

IKelSparse* PrivateServer::activate(HRESULT* result) {
    IKelSparse* solver = nullptr;
    const HRESULT activated = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                                               reinterpret_cast<void**>(&solver));
    // The result is reported even on failure, but the pointer is returned only when the activation
    // succeeded.
    if (result != nullptr) *result = activated;
    return succeeded(activated) ? solver : nullptr;
}

std::vector<std::string> test_client_command(const std::filesystem::path& workdir, const char* mode) {
    return {KELSPARSE_TEST_CLIENT, workdir.string(), mode};
}

ClientProcess start_test_client(const std::filesystem::path& workdir, const char* mode) {
    // In "busy" and "channel" modes the client writes a second line once its call is made. Waiting
    // for that line holds the caller until then, and if it never comes, serverPid is set to -1.
    const bool calling = std::strcmp(mode, "busy") == 0 || std::strcmp(mode, "channel") == 0;
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe");
    ClientProcess client;
    client.pid = ::fork();
    // In the child, stdout goes into the pipe before the client is executed. Exit code 127 signals
    // that exec itself failed.
    if (client.pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execl(KELSPARSE_TEST_CLIENT, KELSPARSE_TEST_CLIENT, workdir.c_str(), mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    // The parent closed its copy of the write end just above. Because of that, fgets returns null
    // once the child ends, instead of blocking.
    FILE* reader = ::fdopen(output[0], "r");
    char line[64] = {};
    if (std::fgets(line, sizeof line, reader) != nullptr) client.serverPid = std::atoi(line);
    if (calling && std::fgets(line, sizeof line, reader) == nullptr) client.serverPid = -1;
    std::fclose(reader);
    return client;
}

double cpu_seconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return 0.0;
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the last
    // ')' is searched. Two characters later comes the state field, numbered 3.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {  // fields from the state on, numbered as proc(5) does
        if (k == 14) user = std::stoull(field);
        if (k == 15) system = std::stoull(field);
    }
    // Fields 14 and 15 are user and system time in clock ticks. For example, 250 ticks at 100 per
    // second give 2.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process that has ended but was not reaped yet (a zombie) counts as ended.

bool process_running(int pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t afterName = line.rfind(')');
    // The character two places after ')' is the state letter. 'Z' (zombie) counts as ended.
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] != 'Z';
}

std::chrono::milliseconds wait_for_exit(int pid, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The exit check comes before the limit check, so an ended process returns the time
        // actually waited, while one still running returns exactly `limit`. The state is polled
        // every 10 ms.
        if (!process_running(pid)) return waited;
        if (waited >= limit) return limit;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void kill_process(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Waits up to ten seconds and does not report a process that outlives this.
    wait_for_exit(pid, std::chrono::seconds(10));
}

namespace {

// The processes whose parent is `pid`.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit /proc entries are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        const std::size_t close = stat.rfind(')');
        // close + 4 is where the parent pid starts. For example, in "123 (x) S 45 ...", close + 2
        // is 'S' and close + 4 begins "45". Zombies are skipped.
        if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z') continue;
        if (std::atoi(stat.c_str() + close + 4) == pid) children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

std::string process_name(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // When the process has gone, the file cannot be read and the name stays "".
    std::getline(comm, name);
    return name;
}

std::vector<int> descendants_of(int pid) {
    std::vector<int> all;
    for (const int child : children_of(pid)) {
        all.push_back(child);
        // Each child is listed before its own descendants, so every process appears ahead of the
        // ones below it.
        for (const int below : descendants_of(child)) all.push_back(below);
    }
    return all;
}

void kill_process_tree(int pid) {
    if (pid <= 0) return;
    const std::vector<int> below = descendants_of(pid);
    // The reversed walk kills every process after all the processes listed behind it, which puts
    // descendants before their ancestors; `pid` goes last.
    for (auto at = below.rbegin(); at != below.rend(); ++at) kill_process(*at);
    kill_process(pid);
}

}  // namespace kelsparse::test
