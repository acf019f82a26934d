// How the runtime starts a server: its environment asks glibc's malloc for transparent huge pages
// (a fresh server's first touch of its arrays costs far fewer page faults on them) and keeps every
// tunable the user set. What a server holds: every descriptor but 0-2 close-on-exec; and what one
// started with the runtime's option but without its connection does: it refuses at once.
#include "platform/server_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

extern char** environ;

namespace kelsparse::platform {
namespace {

TEST(ServerStart, MallocGetsHugePagesAndUserTunablesStay) {
    struct Case {
        const char* given;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=3", "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},  // the user's choice holds
        {"glibc.malloc.hugetlb=2:glibc.malloc.check=3", "GLIBC_TUNABLES=glibc.malloc.hugetlb=2:glibc.malloc.check=3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_huge_page_malloc(c.given), c.expected) << (c.given ? c.given : "(unset)");
    }
}

// The environment of process `pid`, one "NAME=value" per entry. Just after the start the kernel
// may not have set up the new program's environment yet: it reads as empty for a moment.
std::vector<std::string> environment_of(int pid) {
    std::string all;
    for (int attempt = 0; attempt < 200 && all.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
        all.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> entries;
    std::string::size_type from = 0;
    for (std::string::size_type at; (at = all.find('\0', from)) != std::string::npos; from = at + 1) {
        entries.push_back(all.substr(from, at - from));
    }
    return entries;
}

TEST(ServerStart, StartedServerHasTheTunablesOnce) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int pid = start_server_process({test::server_executable(), "-Embedding"}, ends[1]);
    ::close(ends[1]);
    ASSERT_GT(pid, 0);
    const std::vector<std::string> environment = environment_of(pid);
    end_server_process(pid);
    ::close(ends[0]);

    int tunables = 0;
    for (const std::string& entry : environment) {
        if (entry.rfind("GLIBC_TUNABLES=", 0) != 0) continue;
        ++tunables;
        EXPECT_EQ(entry, with_huge_page_malloc(std::getenv("GLIBC_TUNABLES")));
    }
    EXPECT_EQ(tunables, 1);
}

// KelSparseExe -Embedding started by hand, with descriptor 3 as each case leaves it: no client can
// ever come, so it says why on standard error and ends at once with a failure status (the low byte
// of CO_E_SERVER_EXEC_FAILURE) instead of waiting for ever.
TEST(ServerStart, RuntimeOptionWithoutTheRuntimesConnectionIsRefused) {
    test::TemporaryWorkingDirectory directory;
    struct Case {
        const char* what;
        const char* variable;    // KELSPARSE_RUNTIME_FD, or null for none
        const char* descriptor;  // what descriptor 3 is: "closed", "file" or "socket"
        const char* reason;
    };
    const Case cases[] = {
        {"descriptor 3 closed", "3", "closed", "descriptor 3 is not open"},
        {"descriptor 3 a file", "3", "file", "descriptor 3 is not a socket"},
        {"no runtime variable", nullptr, "socket", "KELSPARSE_RUNTIME_FD is not set"},
        {"another descriptor named", "7", "socket", "KELSPARSE_RUNTIME_FD names 7, not descriptor 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (c.descriptor == std::string("closed")) {
            posix_spawn_file_actions_addclose(&actions, kServerConnectionDescriptor);
        } else if (c.descriptor == std::string("file")) {
            posix_spawn_file_actions_addopen(&actions, kServerConnectionDescriptor, "stderr.txt", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, ends[1], kServerConnectionDescriptor);
        }
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string(*e).starts_with(std::string(kServerConnectionVariable) + "=")) environment.push_back(*e);
        }
        if (c.variable != nullptr) environment.push_back(std::string(kServerConnectionVariable) + "=" + c.variable);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = test::server_executable();
        char embedding[] = "-Embedding";
        char* argv[] = {const_cast<char*>(program.c_str()), embedding, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);

        int status = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended != pid) {
            test::kill_process(pid);
            ::waitpid(pid, &status, 0);
        }
        ::close(ends[0]);
        ASSERT_EQ(ended, pid) << "still waiting after 10 s";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5);
        const std::string message = directory.read("stderr.txt");
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with("KelSparseExe: -Embedding")) << message;
    }
}

// The descriptors of process `pid` whose flags (in /proc/PID/fdinfo) lack close-on-exec, other than
// 0-2; and whether one of its descriptors is open on `file`.
void look_at_descriptors(int pid, const std::filesystem::path& file, std::set<std::string>& inherited,
                         bool& fileOpen) {
    namespace fs = std::filesystem;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string fd = entry.path().filename().string();
        if (fd == "0" || fd == "1" || fd == "2") continue;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target == file) fileOpen = true;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
        std::string key;
        unsigned long flags = 0;
        while (info >> key) {
            if (key == "flags:") {
                info >> std::oct >> flags;
                if ((flags & O_CLOEXEC) == 0) inherited.insert(fd + " -> " + target.string());
                break;
            }
        }
    }
}

// While a server runs a call (its connection, the shared region of the request, the event of its
// message queue, its working directory and unit 91 open on the log), no descriptor but 0-2 would be
// inherited by a program it started. The server works in the object's directory.
TEST(ServerStart, ServerDescriptorsAreCloseOnExecDuringACall) {
    test::PrivateServer server;
    const std::filesystem::path workdir = server.path() / "work";
    std::filesystem::create_directory(workdir);
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = server_process_id(solver);
    const tools::CoordinateMatrix matrix = tools::convection_diffusion_3d(16);
    ASSERT_EQ(solver->SetConfig(workdir.string(), 0.05, 0.75, 8 * matrix.entries()), S_OK);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), workdir);

    std::set<std::string> inherited;
    bool logOpen = false;
    for (int call = 0; call < 20 && !logOpen; ++call) {
        test::Ks30Client client(matrix);
        client.icntl[2] = 2;  // diagnostics: unit 91 is open on the log during the call
        std::atomic<bool> done{false};
        std::thread caller([&] {
            client.analyse(*solver, 1, 8 * matrix.entries());
            done = true;
        });
        while (!done) look_at_descriptors(pid, workdir / "KelSparseExe.out", inherited, logOpen);
        caller.join();
        EXPECT_EQ(client.info[0], 0);
    }
    EXPECT_TRUE(logOpen) << "no call was caught with its log open";
    EXPECT_TRUE(inherited.empty()) << "inherited: " << *inherited.begin();
    solver->Release();
    test::kill_process(pid);
}

}  // namespace
}  // namespace kelsparse::platform
