// How the runtime starts a server: its environment asks glibc's malloc for transparent huge pages
// (a fresh server's first touch of its arrays costs far fewer page faults on them) and keeps every
// tunable the user set.
#include "platform/server_start.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_processes.hpp"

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

}  // namespace
}  // namespace kelsparse::platform
