#include "mumps/job.hpp"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mumps/engine.hpp"

namespace kelsparse::mumps {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchInterval = 20ms;         // how often the ranks on this machine are looked at
constexpr double kStartLimitSeconds = 120.0;  // a spawn that has not finished by then failed
constexpr double kEndLimitSeconds = 10.0;     // an end of the job that takes longer is given up: the job is lost

int park_signal() {
    return SIGRTMIN + 7;
}

// The engine thread of a lost job may wait for its dead peer for ever: it sleeps here instead
// (pause is safe in a signal handler) until the process ends.
void park(int) {
    for (;;) pause();
}

// The state letter of /proc/<pid>/stat, after the command name in parentheses; 0 when unreadable.
char process_state(int pid, std::string* name = nullptr, int* parent = nullptr) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return 0;
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return 0;
    if (name != nullptr) *name = stat.substr(open + 1, close - open - 1);
    if (parent != nullptr) *parent = std::atoi(stat.c_str() + close + 4);
    return stat[close + 2];
}

bool process_alive(int pid) {
    if (kill(pid, 0) != 0) return false;
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

// The MPI daemons this process started (the singleton's "orted"): ended with the job they serve.
void end_own_daemons() {
    const int self = static_cast<int>(getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(file);
        std::string name;
        int parent = 0;
        if (process_state(pid, &name, &parent) == 0 || parent != self || name != "orted") continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string worker_path() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / kWorkerProgram).string();
}

// OpenMPI refuses to start as root without its two consent variables, and then ends the process:
// the engine declines first.
bool mpi_may_start() {
    if (geteuid() != 0) return true;
    const char* allow = std::getenv("OMPI_ALLOW_RUN_AS_ROOT");
    const char* confirm = std::getenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM");
    return allow != nullptr && confirm != nullptr && std::strcmp(allow, "1") == 0 && std::strcmp(confirm, "1") == 0;
}

}  // namespace

Job& Job::instance() {
    static Job job;
    return job;
}

Job::~Job() {
    if (!thread_.joinable()) return;
    end();
    if (!lost_ && started_) perform([] { MPI_Finalize(); });
    if (lost_) {
        thread_.detach();  // parked for good
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Job::engineLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return work_ != nullptr || stopping_; });
        if (work_ == nullptr) return;
        const std::function<void()> work = std::move(work_);
        work_ = nullptr;
        lock.unlock();
        work();
        lock.lock();
        working_ = false;
        changed_.notify_all();
    }
}

bool Job::perform(const std::function<void()>& work, double limitSeconds) {
    if (lost_) return false;
    if (!thread_.joinable()) {
        struct sigaction action {};
        action.sa_handler = park;
        sigaction(park_signal(), &action, nullptr);
        thread_ = start_mumps_thread([this] { engineLoop(); });
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = work;
    working_ = true;
    changed_.notify_all();
    while (!changed_.wait_for(lock, kWatchInterval, [this] { return !working_; })) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (ranksAlive() && (limitSeconds <= 0.0 || elapsed.count() < limitSeconds)) continue;
        lock.unlock();
        lose();
        return false;
    }
    return true;
}

bool Job::ranksAlive() const {
    for (const int pid : localWorkers_) {
        if (!process_alive(pid)) return false;
    }
    return true;
}

void Job::lose() {
    lost_ = true;
    pthread_kill(thread_.native_handle(), park_signal());
    endProcessesNow();
    localWorkers_.clear();
}

void Job::endProcessesNow() {
    for (const int pid : localWorkers_) kill(pid, SIGKILL);
    end_own_daemons();  // the ranks on other machines end with their daemons, which lose theirs
}

bool Job::start(int ranks, const std::string& hostsFile) {
    end();
    if (lost_) return false;
    if (!started_ && !mpi_may_start()) return false;
    bool started = false;
    std::vector<RankIdentity> identities;
    const bool finished = perform(
        [&] {
            if (!started_) {
                // A rank that waits for a message polls for it. Yielding the core at every poll costs
                // a system call each time, and MUMPS polls at every node of its tree: with one rank
                // that made the factorization three times and the solve four times slower. Ranks
                // yield only when the job has more of them than the machine has cores (the user's
                // setting stands; the spawned workers take this environment). The setting holds for
                // the life of the process, whatever size later jobs have.
                setenv("OMPI_MCA_mpi_yield_when_idle", ranks > own_identity().cores ? "1" : "0", 0);
                int provided = 0;
                if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return;
                started_ = true;
                MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN);
            }
            if (ranks == 1) {
                comm_ = MPI_COMM_SELF;
                blasThreads_ = own_identity().cores;
                started = true;
                return;
            }
            MPI_Info info;
            MPI_Info_create(&info);
            MPI_Info_set(info, "oversubscribe", "true");  // more ranks than cores are allowed
            if (!hostsFile.empty()) MPI_Info_set(info, "add-hostfile", hostsFile.c_str());
            std::vector<int> errors(static_cast<std::size_t>(ranks - 1), MPI_SUCCESS);
            const std::string program = worker_path();
            const int spawned = MPI_Comm_spawn(program.c_str(), MPI_ARGV_NULL, ranks - 1, info, 0, MPI_COMM_SELF,
                                               &spawned_, errors.data());
            MPI_Info_free(&info);
            if (spawned != MPI_SUCCESS) {
                spawned_ = MPI_COMM_NULL;
                return;
            }
            MPI_Intercomm_merge(spawned_, 0, &comm_);
            identities.resize(static_cast<std::size_t>(ranks));
            RankIdentity self = own_identity();
            MPI_Gather(&self, sizeof self, MPI_BYTE, identities.data(), sizeof self, MPI_BYTE, 0, comm_);
            const std::vector<int> threads = blas_threads_of(identities);
            MPI_Scatter(threads.data(), 1, MPI_INT, &blasThreads_, 1, MPI_INT, 0, comm_);
            started = true;
        },
        kStartLimitSeconds);
    if (!finished) return false;
    if (!started) return false;
    ranks_ = ranks;
    char host[sizeof RankIdentity::host] = {};
    gethostname(host, sizeof host - 1);
    for (std::size_t rank = 1; rank < identities.size(); ++rank) {
        if (std::strncmp(identities[rank].host, host, sizeof host) == 0) localWorkers_.push_back(identities[rank].pid);
    }
    return true;
}

bool Job::run(DMUMPS_STRUC_C& id, const Command& command, std::vector<std::int64_t>& memory) {
    return perform([&] {
        set_blas_threads(blasThreads_);  // the native engine in this process may have set its own
        run_command(id, comm_, command, &memory);
    });
}

void Job::end() {
    if (lost_ || spawned_ == MPI_COMM_NULL) {
        ranks_ = 0;
        return;
    }
    perform(
        [this] {
            DMUMPS_STRUC_C none;
            run_command(none, comm_, Command{}, nullptr);  // the end of the job
            MPI_Comm_free(&comm_);                         // local; the connection ends with the spawned communicator
            MPI_Comm_disconnect(&spawned_);
        },
        kEndLimitSeconds);
    comm_ = MPI_COMM_NULL;
    spawned_ = MPI_COMM_NULL;
    localWorkers_.clear();
    ranks_ = 0;
}

}  // namespace kelsparse::mumps
