#include "mumps/job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kelsparse/engine.hpp"
#include "mumps/engine.hpp"
#include "mumps/hosts_file.hpp"
#include "mumps/process_tree.hpp"

extern char** environ;

namespace kelsparse::mumps {
namespace {

using Clock = std::chrono::steady_clock;

// OpenMPI refuses to start as root without its two consent variables, and then ends the process:
// the engine declines first.
bool mpi_may_start() {
    if (::geteuid() != 0) return true;
    const char* allow = std::getenv("OMPI_ALLOW_RUN_AS_ROOT");
    const char* confirm = std::getenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM");
    return allow != nullptr && confirm != nullptr && std::strcmp(allow, "1") == 0 && std::strcmp(confirm, "1") == 0;
}

std::filesystem::path beside_server(const char* program) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / program;
}

void close_handle(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A descriptor of at least 10, close-on-exec, in place of `fd`: the spawn's moves to 3 and 4 then
// neither meet nor overwrite it.
int moved_up(int fd) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

}  // namespace

std::unique_ptr<Job> Job::start(int ranks, const std::string& hostsFile, service::EngineOutcome& outcome) {
    outcome = {};
    if (!mpi_may_start()) {
        outcome = {kEngineStartFailed, 0, kStartRootRefused};
        return nullptr;
    }
    const std::string keeper = beside_server(kHostProgram).string();
    if (::access(keeper.c_str(), X_OK) != 0 ||
        (ranks > 1 && ::access(beside_server(kWorkerProgram).c_str(), X_OK) != 0)) {
        outcome = {kEngineStartFailed, 0, kStartNoWorkerProgram};
        return nullptr;
    }
    if (!hostsFile.empty()) {
        bool readable = false;
        const std::vector<std::string> hosts = hosts_by_line(hostsFile, readable);
        bool named = false;
        for (const std::string& host : hosts) named = named || !host.empty();
        if (!readable || !named) {
            outcome = {kEngineStartFailed, 0, kStartHostsUnreadable};
            return nullptr;
        }
    }
    double startSeconds = kEngineDefaultStartSeconds;
    if (const char* setting = std::getenv("KELSPARSE_ENGINE_START_SECONDS"); setting != nullptr) {
        char* end = nullptr;
        const double seconds = std::strtod(setting, &end);
        if (end != setting && std::isfinite(seconds) && seconds > 0.0) startSeconds = seconds;
    }

    int control[2], data[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        outcome = {kEngineStartFailed, errno, kStartMpiFailed};
        return nullptr;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        outcome = {kEngineStartFailed, errno, kStartMpiFailed};
        return nullptr;
    }
    control[1] = moved_up(control[1]);
    data[1] = moved_up(data[1]);

    // The keeper gets its two sockets as descriptors 3 and 4, standard input from /dev/null and
    // nothing else of the server's: every other descriptor closes in the spawn.
    const std::string ranksText = std::to_string(ranks);
    char startText[32];
    std::snprintf(startText, sizeof startText, "%.3f", startSeconds);
    std::vector<char*> argv{const_cast<char*>(keeper.c_str()), const_cast<char*>(ranksText.c_str()),
                            const_cast<char*>(hostsFile.c_str()), startText, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, control[1], kKeeperControlDescriptor);
    posix_spawn_file_actions_adddup2(&actions, data[1], kKeeperDataDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kKeeperDataDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, keeper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(control[1]);
    ::close(data[1]);
    if (spawned != 0) {
        ::close(control[0]);
        ::close(data[0]);
        outcome = {kEngineStartFailed, spawned, kStartMpiFailed};
        return nullptr;
    }
    std::unique_ptr<Job> job(new Job);
    job->keeper_ = pid;
    job->keeperHandle_ = process_handle(pid);
    job->control_ = control[0];
    job->data_ = data[0];
    job->hostsFile_ = hostsFile;

    // Rank 0 says whether the job started: MPI, the spawn of the workers and every host reached.
    const Wait waited = job->waitForRankZero(startSeconds);
    MessageReader started;
    if (waited == Wait::TimedOut) {
        const int line = job->waitingHostLine();
        outcome = line > 0 ? service::EngineOutcome{kEngineHostUnreachable, 0, line}
                           : service::EngineOutcome{kEngineTimedOut, 0, kStepStart};
        return nullptr;
    }
    if (waited == Wait::Ended || !started.receive(job->data_)) {
        outcome = {kEngineStartFailed, 0, kStartMpiFailed};
        return nullptr;
    }
    outcome = get_outcome(started);  // a Reply instead: an MPI call of the start failed
    std::vector<std::int32_t> workers;
    if (started.kind() == MessageKind::Started) {
        job->ranks_ = started.get<std::int32_t>();
        workers = started.getArray<std::int32_t>();
    }
    if (outcome.status == 0 && (started.kind() != MessageKind::Started || !started.ok())) {
        outcome = {kEngineStartFailed, 0, kStartMpiFailed};
    }
    if (outcome.status != 0) return nullptr;
    for (const std::int32_t worker : workers) {
        const int handle = process_handle(worker);
        if (handle >= 0) job->workerHandles_.push_back(handle);
    }
    return job;
}

Job::~Job() {
    end();
}

Job::Wait Job::waitForRankZero(double seconds) const {
    std::vector<pollfd> watched{{data_, POLLIN, 0}, {control_, POLLIN, 0}};
    if (keeperHandle_ >= 0) watched.push_back({keeperHandle_, POLLIN, 0});
    for (const int worker : workerHandles_) watched.push_back({worker, POLLIN, 0});
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int timeout = -1;
        if (seconds >= 0.0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<std::int64_t>(0, left));
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Ended;
        if (ready == 0) return Wait::TimedOut;
        // A process that ended counts before a reply that may have come whole before it.
        for (std::size_t k = 1; k < watched.size(); ++k) {
            if (watched[k].revents != 0) return Wait::Ended;
        }
        return Wait::Message;  // readable, or rank 0's end of the socket closed (the read then fails)
    }
}

int Job::waitingHostLine() const {
    if (hostsFile_.empty()) return 0;
    bool readable = false;
    const std::vector<std::string> hosts = hosts_by_line(hostsFile_, readable);
    // The launcher runs one ssh a host, whose arguments name it; it lives on while the host's daemon
    // runs, so a host that answered has one too. Its TCP connection tells them apart: the ssh of a
    // host that never answered has received no byte (not even the server's greeting, which comes
    // first), the ssh of one that answered has. Where the connections cannot be read (no TCP
    // connection of ssh's own, as with a proxy command; a kernel without pidfd_getfd), a single such
    // ssh still names its host, and more than one name none.
    int silent = 0, unknown = 0, unknowns = 0;
    for (const int pid : descendants_of(keeper_)) {
        if (command_name(pid) != "ssh" || process_ended(pid)) continue;
        int named = 0;
        for (const std::string& argument : command_arguments(pid)) {
            for (std::size_t line = 0; line < hosts.size() && named == 0; ++line) {
                if (!hosts[line].empty() && argument == hosts[line]) named = static_cast<int>(line) + 1;
            }
        }
        if (named == 0) continue;
        const TcpHeard heard = tcp_heard(pid);
        if (heard == TcpHeard::Nothing && (silent == 0 || named < silent)) silent = named;
        if (heard == TcpHeard::Unknown) {
            ++unknowns;
            unknown = named;
        }
    }
    if (silent > 0) return silent;
    return unknowns == 1 ? unknown : 0;
}

bool Job::call(const MessageWriter& request, MessageReader& reply) {
    if (!request.send(data_)) return false;
    if (waitForRankZero(-1.0) != Wait::Message) return false;
    return reply.receive(data_) && reply.kind() == MessageKind::Reply && reply.ok();
}

void Job::end() {
    close_handle(control_);  // the keeper ends every process of the job and then itself
    close_handle(data_);
    for (int& worker : workerHandles_) close_handle(worker);
    workerHandles_.clear();
    if (keeper_ < 0) return;
    pollfd exited{keeperHandle_, POLLIN, 0};
    const bool ended = keeperHandle_ >= 0 && ::poll(&exited, 1, static_cast<int>(kEndSeconds * 1000)) > 0;
    if (!ended) {
        // The keeper did not end in time: what is below it goes first, then the keeper.
        for (const int pid : descendants_of(keeper_)) ::kill(pid, SIGKILL);
        ::kill(keeper_, SIGKILL);
    }
    while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_handle(keeperHandle_);
    keeper_ = -1;
}

}  // namespace kelsparse::mumps
