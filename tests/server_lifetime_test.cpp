// The server's lifetime against whatever its client does: the process ends by the quiet-time rule
// after its last object and server lock, and so does the server of a client that dies or whose
// connection ends at any stage of the activation; a client that goes away during a call ends its
// server at once; a server that dies disconnects its client; a server never holds its client's
// output open; a call time limit ends a server that does not answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_socket.hpp"
#include "platform/server_start.hpp"
#include "protocol/wire_codec.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

extern char** environ;

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PrivateServer;

// 5 s of quiet and the 1 s pause, with room for a loaded machine and the sanitizer build.
constexpr auto kQuietRuleAtLeast = 5000ms;
constexpr auto kQuietRuleAtMost = 6500ms + 1000ms;
// A client gone during a call: its server must be gone within this.
constexpr auto kGoneDuringCall = 1000ms;

// A server started as the runtime starts one, on a connection of the test's own; its process id.
int start_raw_server(int& connection) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const int pid = platform::start_server_process({test::server_executable(), "-Embedding"}, ends[1]);
    ::close(ends[1]);
    connection = ends[0];
    return pid;
}

IClassFactory* class_object() {
    IClassFactory* factory = nullptr;
    const HRESULT result = CoGetClassObject(CLSID_CoKelSparse, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                            reinterpret_cast<void**>(&factory));
    EXPECT_EQ(result, S_OK);
    return factory;
}

// How a client ends its connection at one stage of the activation; returns the server's process id.
struct Stage {
    const char* what;
    std::function<int(PrivateServer&)> end;
};

const Stage kStages[] = {
    {"before the server offered its class",
     [](PrivateServer&) {
         int connection = -1;
         const int pid = start_raw_server(connection);
         ::close(connection);
         return pid;
     }},
    {"after the offer, before any call",
     [](PrivateServer&) {
         int connection = -1;
         const int pid = start_raw_server(connection);
         platform::FrameSocket socket(connection);
         std::uint32_t kind = 0;
         platform::FrameBytes hello;
         EXPECT_EQ(socket.receive(kind, hello, 10s), platform::FrameStatus::Received);
         EXPECT_EQ(kind, host::kHelloFrame);
         return pid;
     }},
    {"class object taken and released",
     [](PrivateServer&) {
         IClassFactory* factory = class_object();
         const int pid = platform::server_process_id(factory);
         factory->Release();
         return pid;
     }},
    {"creation refused (an outer object)",
     [](PrivateServer&) {
         IClassFactory* factory = class_object();
         const int pid = platform::server_process_id(factory);
         test::CountingServerLock lock;
         IKelSparse* outer = test::create_solver(lock);
         void* object = nullptr;
         EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
         outer->Release();
         factory->Release();
         return pid;
     }},
    {"server lock never given back",
     [](PrivateServer&) {
         IClassFactory* factory = class_object();
         const int pid = platform::server_process_id(factory);
         EXPECT_EQ(factory->LockServer(1), S_OK);
         factory->Release();
         return pid;
     }},
    {"object never released (client killed)",
     [](PrivateServer& server) {
         const test::ClientProcess client = test::start_test_client(server.path());
         ::kill(client.pid, SIGKILL);
         ::waitpid(client.pid, nullptr, 0);
         return client.serverPid;
     }},
    {"object released",
     [](PrivateServer& server) {
         IKelSparse* solver = server.activate();
         const int pid = platform::server_process_id(solver);
         solver->Release();
         return pid;
     }},
};

// Every stage at once (each server has its own process): each server is gone by the quiet-time
// rule after its connection ended, not earlier, and never stays.
TEST(ServerLifetime, ConnectionEndedAtAnyStageEndsTheServer) {
    PrivateServer server;
    struct Ended {
        int pid;
        Clock::time_point at;
        std::optional<Clock::duration> lived;
    };
    std::vector<Ended> servers;
    for (const Stage& stage : kStages) {
        const int pid = stage.end(server);
        servers.push_back({pid, Clock::now(), std::nullopt});
        EXPECT_GT(pid, 0) << stage.what;
    }
    const Clock::time_point limit = Clock::now() + 2 * kQuietRuleAtMost;
    for (bool waiting = true; waiting && Clock::now() < limit; std::this_thread::sleep_for(10ms)) {
        waiting = false;
        for (Ended& ended : servers) {
            if (ended.lived.has_value()) continue;
            if (test::process_running(ended.pid)) {
                waiting = true;
            } else {
                ended.lived = Clock::now() - ended.at;
            }
        }
    }
    for (std::size_t k = 0; k < servers.size(); ++k) {
        SCOPED_TRACE(kStages[k].what);
        EXPECT_TRUE(servers[k].lived.has_value()) << "still running";
        if (servers[k].lived.has_value()) {
            EXPECT_GE(*servers[k].lived, kQuietRuleAtLeast);
            EXPECT_LE(*servers[k].lived, kQuietRuleAtMost);
        }
        test::kill_process(servers[k].pid);
    }
}

// The process ends 5 s after its last object is released (plus the 1 s pause); a server lock keeps
// it until it is given back; every activation has a process of its own.
TEST(ServerLifetime, ProcessEndsByTheQuietTimeRuleOnly) {
    PrivateServer server;
    IKelSparse* first = server.activate();
    IKelSparse* second = server.activate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const int firstPid = platform::server_process_id(first);
    const int secondPid = platform::server_process_id(second);
    EXPECT_NE(firstPid, secondPid);
    EXPECT_TRUE(test::process_running(firstPid));
    EXPECT_TRUE(test::process_running(secondPid));
    second->Release();

    // A server lock through the class object outlives the object.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_CoKelSparse, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    const int lockedPid = platform::server_process_id(factory);
    ASSERT_EQ(factory->LockServer(1), S_OK);
    IKelSparse* object = nullptr;
    // An outer object (any will do: only whether one is given crosses the process boundary) is refused
    // whatever interface is asked for.
    test::CountingServerLock outerLock;
    IKelSparse* aggregate = test::create_solver(outerLock);
    for (const IID& iid : {IID_IUnknown, IID_IKelSparse}) {
        EXPECT_EQ(factory->CreateInstance(aggregate, iid, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
    }
    aggregate->Release();
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKelSparse, reinterpret_cast<void**>(&object)), S_OK);
    object->Release();

    first->Release();
    const auto lived = test::wait_for_exit(firstPid, 10s);
    EXPECT_GE(lived, 5000ms);
    EXPECT_LE(lived, 6500ms + 1000ms);  // 5 s of quiet and the 1 s pause, with room for a loaded machine
    EXPECT_FALSE(test::process_running(secondPid));
    EXPECT_TRUE(test::process_running(lockedPid));  // same time since its object went: held by the lock

    ASSERT_EQ(factory->LockServer(0), S_OK);
    const auto unlocked = test::wait_for_exit(lockedPid, 10s);
    EXPECT_GE(unlocked, 5000ms);
    EXPECT_LE(unlocked, 7500ms);
    factory->Release();
}

// A client that dies without releasing anything: its server ends by itself.
TEST(ServerLifetime, KilledClientsServerEndsByItself) {
    PrivateServer server;
    const test::ClientProcess client = test::start_test_client(server.path());
    ASSERT_GT(client.serverPid, 0);
    EXPECT_TRUE(test::process_running(client.serverPid));
    ::kill(client.pid, SIGKILL);
    ::waitpid(client.pid, nullptr, 0);
    const auto lived = test::wait_for_exit(client.serverPid, 10s);
    EXPECT_GE(lived, 5000ms);
    EXPECT_LT(lived, 10s);
    test::kill_process(client.serverPid);
}

// A server that dies: the call in progress and every later call return RPC_E_DISCONNECTED at once.
TEST(ServerLifetime, KilledServerDisconnectsItsClient) {
    PrivateServer server;
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    const tools::CoordinateMatrix matrix = tools::circuit_like(300000, 5);
    test::Ks20Client client(matrix);
    ASSERT_EQ(solver->SetConfig(server.path().string(), 0.05, 0.75, 20 * matrix.entries()), S_OK);

    // The analysis of a large matrix is still running when the server is killed.
    auto call = std::async(std::launch::async, [&] {
        client.iq.assign(client.a.colStart.begin(), client.a.colStart.end() - 1);
        return solver->KS20ADX(client.a.m, client.a.n, client.a.entries(), 20 * matrix.entries(),
                               client.a.values.data(), client.a.rowIndex.data(), nullptr, client.iq.data(),
                               client.cntl.data(), client.icntl.data(), client.ip.data(), &client.np,
                               client.ifirst.data(), client.info.data(), client.rinfo.data());
    });
    // Killed only once the call is seen running: the server has spent CPU time on it and not answered.
    const double before = test::cpu_seconds(pid);
    for (auto waited = 0ms; test::cpu_seconds(pid) < before + 0.05 && waited < 10s; waited += 5ms) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(call.wait_for(0s), std::future_status::timeout) << "the analysis ended before the server was killed";
    ::kill(pid, SIGKILL);
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), RPC_E_DISCONNECTED);
    EXPECT_EQ(solver->SetConfig(".", 0.05, 0.75, 0), RPC_E_DISCONNECTED);
    solver->Release();
    test::wait_for_exit(pid, 5s);

    // An idle server killed: the next call finds the connection closed (and no SIGPIPE ends the client).
    IKelSparse* idle = server.activate();
    ASSERT_NE(idle, nullptr);
    test::kill_process(platform::server_process_id(idle));
    EXPECT_EQ(idle->SetConfig(".", 0.05, 0.75, 0), RPC_E_DISCONNECTED);
    IKelSparseWorkSpaceExt* extension = nullptr;
    EXPECT_EQ(idle->QueryInterface(IID_IKelSparseWorkSpaceExt, reinterpret_cast<void**>(&extension)),
              RPC_E_DISCONNECTED);
    EXPECT_EQ(extension, nullptr);
    idle->Release();
}

// A client killed while its server works on its call: the server ends at once, after one line in
// its log saying why, and keeps the lines written before. The call's arrays travel through the
// shared region or (with the values in memory the server maps) through the call channel.
TEST(ServerLifetime, ClientGoneDuringACallEndsItsServerAtOnce) {
    struct Case {
        const char* what;
        const char* mode;  // of the test client
        const char* method;
    };
    const Case cases[] = {
        {"request in the shared region", "busy", "KS20ADX"},
        {"request in the call channel", "channel", "KS30ADX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateServer server;
        const test::ClientProcess client = test::start_test_client(server.path(), c.mode);
        // The server is inside the call once it has worked for a while (idle it uses next to nothing).
        const Clock::time_point limit = Clock::now() + 60s;
        while (client.serverPid > 0 && test::cpu_seconds(client.serverPid) < 0.3 && Clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        const bool calling = test::process_running(client.serverPid);
        ::kill(client.pid, SIGKILL);
        ::waitpid(client.pid, nullptr, 0);
        ASSERT_TRUE(calling) << "no server, or the call ended before the client was killed";
        EXPECT_LT(test::wait_for_exit(client.serverPid, 10s), kGoneDuringCall);
        const std::string log = test::read_file((server.path() / "KelSparseExe.out").string());
        EXPECT_TRUE(log.starts_with("\nKelSparseExe:  Reserve ")) << log;
        EXPECT_TRUE(log.ends_with(std::string("\nKelSparseExe:  client gone during ") + c.method + ", exiting\n"))
            << log;
        test::kill_process(client.serverPid);
    }
}

// A client whose output goes into a pipe: the pipe ends when the client ends, while its server still
// waits out its quiet time (the server never had the client's standard output or error).
TEST(ServerLifetime, ClientOutputEndsWithTheClient) {
    PrivateServer server;
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const std::vector<std::string> words = test::test_client_command(server.path(), "release");
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t client = -1;
    ASSERT_EQ(::posix_spawn(&client, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);

    std::string text;
    const Clock::time_point start = Clock::now();
    for (;;) {
        pollfd readable{output[0], POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 20000), 1) << "the pipe did not end";
        char buffer[256];
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const Clock::duration pipeOpen = Clock::now() - start;
    ::close(output[0]);
    const int serverPid = std::atoi(text.c_str());
    ASSERT_GT(serverPid, 0) << text;
    EXPECT_TRUE(test::process_running(serverPid)) << "the pipe ended only with the server";
    EXPECT_LT(pipeOpen, kQuietRuleAtLeast);
    int status = -1;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    test::kill_process(serverPid);
}

// The arrays of a KS30ADX call on `matrix`, kept for the call.
struct Ks30Call {
    explicit Ks30Call(const tools::CoordinateMatrix& matrix) : client(matrix) {}
    HRESULT operator()(IKelSparse& solver) { return call(solver, client.a.m); }
    // The same arrays with M = 0, which the object refuses at once: a method's first request too
    // large for the call channel goes through the connection, its later ones through the region.
    HRESULT refused(IKelSparse& solver) { return call(solver, 0); }
    HRESULT call(IKelSparse& solver, int m) {
        const int ne = client.a.entries();
        return solver.KS30ADX(m, client.a.n, ne, 1, 4 * ne, client.a.values.data(), client.a.rows.data(),
                              client.a.cols.data(), client.keep.data(), client.cntl.data(), client.icntl.data(),
                              client.iw.data(), client.info.data(), client.rinfo.data());
    }
    test::Ks30Client client;
};

// A call time limit: a call that has not ended within it fails with RPC_E_TIMEOUT, the server
// process is gone when it returns, and every later call on any proxy of it is disconnected. The
// limit applies to every proxy of the connection, whichever it was set on.
TEST(ServerLifetime, CallTimeLimitEndsAServerThatDoesNotAnswer) {
    constexpr double kLimitSeconds = 0.3;
    const std::chrono::duration<double> limit(kLimitSeconds);
    const tools::CoordinateMatrix small = tools::convection_diffusion_2d(10);
    const tools::CoordinateMatrix large = tools::circuit_like(200000, 5);  // its request needs the shared region
    const tools::CoordinateMatrix slow = tools::convection_diffusion_3d(24);
    struct Case {
        const char* what;
        bool stopped;                           // the server is stopped (SIGSTOP) before the call
        bool setOnExtension;                    // the limit is set through another proxy of the same server
        const tools::CoordinateMatrix* matrix;  // of the KS30ADX call; none: memory is offered instead
    };
    const Case cases[] = {
        {"stopped server, call through the channel", true, false, &small},
        {"stopped server, arrays through the shared region", true, false, &large},
        {"stopped server, limit set on another proxy", true, true, &small},
        {"stopped server, memory offered to it", true, false, nullptr},
        {"a call that lasts", false, false, &slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateServer server;
        IKelSparse* solver = server.activate();
        ASSERT_NE(solver, nullptr);
        const int pid = platform::server_process_id(solver);
        ASSERT_EQ(solver->SetConfig(server.path().string(), 0.05, 0.75, 1000), S_OK);
        IKelSparseWorkSpaceExt* extension = nullptr;
        ASSERT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, reinterpret_cast<void**>(&extension)), S_OK);
        IUnknown* limited = c.setOnExtension ? static_cast<IUnknown*>(extension) : solver;
        ASSERT_EQ(KelSparseSetCallTimeLimit(limited, kLimitSeconds), S_OK);
        std::optional<Ks30Call> call;
        if (c.matrix != nullptr) call.emplace(*c.matrix);
        if (c.matrix == &large) {
            ASSERT_EQ(call->refused(*solver), S_OK);
        }
        if (c.stopped) ::kill(pid, SIGSTOP);

        const Clock::time_point start = Clock::now();
        if (call) {
            EXPECT_EQ((*call)(*solver), RPC_E_TIMEOUT);
        } else {
            void* memory = nullptr;
            EXPECT_EQ(KelSparseSharedAlloc(solver, 4096, &memory), RPC_E_TIMEOUT);
            EXPECT_EQ(memory, nullptr);
        }
        const Clock::duration took = Clock::now() - start;
        EXPECT_GE(took, limit);
        EXPECT_LT(took, limit + 5s);
        EXPECT_FALSE(test::process_running(pid)) << "the server was not ended";
        EXPECT_EQ(solver->SetConfig(server.path().string(), 0.05, 0.75, 1000), RPC_E_DISCONNECTED);
        int flag = 0, count = 0, extLimit = 0;
        double factor = 0;
        EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &extLimit, &factor), RPC_E_DISCONNECTED);
        extension->Release();
        solver->Release();
        test::kill_process(pid);
    }
}

// The limit's arguments, and a limit taken away again: a server stopped for longer than the old
// limit then answers the call.
TEST(ServerLifetime, CallTimeLimitArguments) {
    PrivateServer server;
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    test::CountingServerLock lock;
    IKelSparse* local = test::create_solver(lock);
    ASSERT_NE(local, nullptr);
    struct Case {
        const char* what;
        IUnknown* object;
        double seconds;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no object", nullptr, 1.0, E_POINTER},
        {"not a number", solver, std::nan(""), E_INVALIDARG},
        {"an object in this process", local, 1.0, S_OK},
        {"for ever", solver, std::numeric_limits<double>::infinity(), S_OK},
        {"a limit", solver, 0.2, S_OK},
        {"no limit again", solver, 0.0, S_OK},
        {"a negative limit is none", solver, -1.0, S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(KelSparseSetCallTimeLimit(c.object, c.seconds), c.expected) << c.what;
    local->Release();

    const int pid = platform::server_process_id(solver);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto call =
        std::async(std::launch::async, [&] { return solver->SetConfig(server.path().string(), 0.05, 0.75, 0); });
    EXPECT_EQ(call.wait_for(600ms), std::future_status::timeout);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(call.get(), S_OK);
    EXPECT_TRUE(test::process_running(pid));
    solver->Release();
    test::kill_process(pid);
}

}  // namespace
}  // namespace kelsparse
