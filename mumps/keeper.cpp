// KelSparseMumpsHost: the keeper of one job of the distributed engine, started by the server (job.hpp)
// with its control socket as descriptor 3 and rank 0's socket as descriptor 4, and the job's ranks,
// hosts file and start bound as arguments.
//
// The keeper makes itself the reaper of every process below it, sets the job's OpenMPI settings
// (job_environment.hpp) and starts rank 0 as its child, running this program again (so that the
// library the settings preload is in rank 0 as well). It then waits. When the control socket
// closes (the server ended the job, or the server ended in any way), when rank 0 ends, or when the
// keeper is asked to stop (SIGTERM, SIGINT, SIGHUP), it kills every process below it (rank 0, the MPI
// daemon, the workers on this machine, the launcher's ssh: orphans come to the keeper), reaps them,
// removes the job's session folder and exits. The ranks on other hosts end with their daemons,
// which end when their ssh connection does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "mumps/engine.hpp"
#include "mumps/job_environment.hpp"
#include "mumps/process_tree.hpp"
#include "mumps/rank_zero.hpp"

using namespace kelsparse::mumps;

namespace {

using namespace std::chrono_literals;

// How long the keeper goes on killing what is below it (processes that fork while it kills).
constexpr auto kKillingBound = 3s;

void end_everything_below() {
    const auto deadline = std::chrono::steady_clock::now() + kKillingBound;
    for (;;) {
        const std::vector<int> below = descendants_of(static_cast<int>(::getpid()));
        for (const int pid : below) {
            if (!process_ended(pid)) ::kill(pid, SIGKILL);
        }
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (below.empty() || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(2ms);
    }
}

// Removes the job's session folder. Daemons of other hosts that share this file system (and the
// folder's path) remove their own parts of it as they end, at the same time; an entry that vanishes
// under remove_all stops it, so it goes again, for a bounded time.
void remove_session_folder(const std::string& folder) {
    const auto deadline = std::chrono::steady_clock::now() + kKillingBound;
    std::error_code error;
    while (std::filesystem::remove_all(folder, error) == static_cast<std::uintmax_t>(-1) ||
           std::filesystem::exists(folder, error)) {
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(10ms);
    }
}

// The keeper runs rank 0 as this program again, under this name (the job's settings in its
// environment, rank 0's socket as descriptor 4, the keeper's arguments).
constexpr const char* kRankZeroName = "KelSparseMumpsHost-rank0";

int serve_as_rank_zero(const JobEnvironment& job) {
    ::fcntl(kKeeperDataDescriptor, F_SETFD, FD_CLOEXEC);  // the daemon and the workers do not get it
    RankZero rank(kKeeperDataDescriptor);
    const int status = run_on_large_stack(kHostProgram, [&] { return rank.serve(job.ranks, job.hostsFile); });
    std::fflush(nullptr);
    ::_exit(status);  // what MPI left running is the keeper's to end
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "%s: started by the server only\n", kHostProgram);
        return 2;
    }
    JobEnvironment job;
    job.ranks = std::atoi(argv[1]);
    job.hostsFile = argv[2];
    job.startSeconds = std::atof(argv[3]);

    if (std::strcmp(argv[0], kRankZeroName) == 0) return serve_as_rank_zero(job);

    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, &previous);
    const int stopped = ::signalfd(-1, &stop, SFD_CLOEXEC);
    const std::string folder = set_job_environment(job);

    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const pid_t keeper = ::getpid();
    const pid_t rankZero = ::fork();
    if (rankZero == 0) {
        // Rank 0: the keeper's control socket stays with the keeper alone; rank 0 ends with it.
        ::close(kKeeperControlDescriptor);
        if (stopped >= 0) ::close(stopped);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper) ::_exit(1);
        // A new program, so that the job's preloads (set_job_environment) take effect in rank 0 too.
        argv[0] = const_cast<char*>(kRankZeroName);
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    ::close(kKeeperDataDescriptor);
    ::fcntl(kKeeperControlDescriptor, F_SETFD, FD_CLOEXEC);
    if (rankZero > 0) {
        const int rankZeroHandle = process_handle(rankZero);
        pollfd watched[] = {{kKeeperControlDescriptor, POLLIN, 0}, {rankZeroHandle, POLLIN, 0}, {stopped, POLLIN, 0}};
        while (::poll(watched, 3, -1) < 0 && errno == EINTR) {
        }
    }
    end_everything_below();
    if (!folder.empty()) remove_session_folder(folder);
    return 0;
}
