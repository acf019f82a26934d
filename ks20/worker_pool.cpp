// The kernel's worker threads and their scratch, kept for the process.
#include "ks20/worker_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "kelsparse/ks20.hpp"
#include "platform/spin.hpp"

namespace kelsparse {
namespace ks20 {
namespace {

constexpr int kMaxThreads = kMaxTeamThreads;
constexpr int kIdleSpins = 20000;  // looks at the dispatch counter before a worker sleeps
constexpr int kWaitSpins = 2000;   // looks at a flag before a waiting thread yields its core

// Looks until `ready()`, briefly pausing between looks; after kWaitSpins looks it gives its core
// to any other thread between looks.
template <class Ready>
void wait_until(Ready ready) {
    int looks = 0;
    while (!ready()) {
        if (++looks < kWaitSpins) {
            platform::cpu_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

// Makes `scratch` hold at least `wanted` entries (element 0 unused), keeping it when it already
// does; false when the memory cannot be had (nothing is left then).
template <class T>
bool grow_scratch(T*& scratch, std::size_t& length, std::size_t wanted) {
    if (wanted <= length) return true;
    std::free(scratch);
    scratch = static_cast<T*>(std::malloc((wanted + 1) * sizeof(T)));
    length = scratch != nullptr ? wanted : 0;
    return scratch != nullptr;
}

// The first number of OMP_NUM_THREADS ("4" or "4,2"), 0 when it is unset or not a count.
int environment_thread_count() {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (text == nullptr) return 0;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    if (end == text || count < 1) return 0;
    return count > kMaxThreads ? kMaxThreads : static_cast<int>(count);
}

int default_thread_count() {
    const int fromEnvironment = environment_thread_count();
    if (fromEnvironment > 0) return fromEnvironment;
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0) return 1;
    return hardware > unsigned(kMaxThreads) ? kMaxThreads : static_cast<int>(hardware);
}

std::atomic<int> chosenThreads{0};  // set by ks20_set_thread_count; 0: the default

// Below this many stored entries handing positions to other threads costs more than it saves
// (kelsparse-refactor_threads on the generated circuit-like matrices and grids; docs/benchmarks.md).
constexpr std::int64_t kRefactorTeamThreshold = 200000;
std::atomic<std::int64_t> refactorThreshold{kRefactorTeamThreshold};

}  // namespace

// The process's pool: the workers, the dispatch of one task at a time, and the scratch.
class WorkerTeam {
public:
    // The process's team, or nullptr when it cannot be made. Kept for the process, like its threads.
    static WorkerTeam* instance() {
        static WorkerTeam* team = make();
        return team;
    }

    std::mutex busy;  // held by the lease of the one call that uses the team

    // Starts workers until `wanted` threads (caller included) exist; the number that exist.
    int grow_to(int wanted) {
        while (started_ + 1 < wanted) {
            try {
                std::thread worker(&WorkerTeam::work, this, started_ + 1);
                worker.detach();
            } catch (...) {
                break;  // no more threads to be had: run with those that exist
            }
            ++started_;
        }
        return started_ + 1;
    }

    bool reserve(std::size_t length, std::size_t flagCount, std::size_t integerCount, std::size_t realCount,
                 int threads) {
        if (!grow_scratch(reals_, realLength_, realCount) || !grow_scratch(integers_, integerLength_, integerCount)) {
            return false;
        }
        if (length > vectorLength_ || threads > vectorsMade_) {
            const std::size_t newLength = length > vectorLength_ ? length : vectorLength_;
            for (int t = 1; t < kMaxThreads; ++t) {
                std::free(vectors_[t]);
                vectors_[t] = nullptr;
            }
            vectorLength_ = 0;
            vectorsMade_ = 0;
            for (int t = 1; t < threads; ++t) {
                vectors_[t] = static_cast<double*>(std::malloc(newLength * sizeof(double) + sizeof(double)));
                if (vectors_[t] == nullptr) return false;
            }
            vectorLength_ = newLength;
            vectorsMade_ = threads;
        }
        if (flagCount > flagLength_) {
            delete[] flags_;
            flags_ = new (std::nothrow) std::atomic<std::uint32_t>[flagCount + 1]();
            flagLength_ = flags_ != nullptr ? flagCount : 0;
            mark_ = 0;
            if (flags_ == nullptr) return false;
        }
        return true;
    }

    double* vector(int t) const { return vectors_[t]; }
    int* integers() const { return integers_; }
    double* reals() const { return reals_; }
    std::atomic<std::uint32_t>* flags() const { return flags_; }

    // A mark that no flag holds yet; on wrap-around every flag is cleared first.
    std::uint32_t next_mark() {
        if (++mark_ == 0) {
            for (std::size_t k = 0; k <= flagLength_; ++k) flags_[k].store(0, std::memory_order_relaxed);
            mark_ = 1;
        }
        return mark_;
    }

    void run(TeamTask task, void* context, int threads) {
        task_ = task;
        context_ = context;
        active_ = threads;
        pending_.store(threads - 1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(sleepLock_);
            dispatched_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        task(context, 0);
        wait_until([this] { return pending_.load(std::memory_order_acquire) == 0; });
    }

private:
    WorkerTeam() = default;

    static WorkerTeam* make() {
        WorkerTeam* team = new (std::nothrow) WorkerTeam;
        if (team != nullptr) pthread_atfork(nullptr, nullptr, &WorkerTeam::after_fork_in_child);
        return team;
    }

    // A child process has none of the workers, and a lock held by one of them at the fork would stay
    // held: the child starts with fresh locks and starts workers again when it needs them.
    static void after_fork_in_child() {
        WorkerTeam* team = instance();
        team->started_ = 0;
        new (&team->busy) std::mutex;
        new (&team->sleepLock_) std::mutex;
        new (&team->wake_) std::condition_variable;
    }

    void work(int t) {
        std::uint64_t seen = 0;
        for (;;) {
            int looks = 0;
            while (dispatched_.load(std::memory_order_acquire) == seen && ++looks < kIdleSpins) platform::cpu_pause();
            if (dispatched_.load(std::memory_order_acquire) == seen) {
                std::unique_lock<std::mutex> lock(sleepLock_);
                wake_.wait(lock, [&] { return dispatched_.load(std::memory_order_acquire) != seen; });
            }
            seen = dispatched_.load(std::memory_order_acquire);
            if (t < active_) {
                task_(context_, t);
                pending_.fetch_sub(1, std::memory_order_release);
            }
        }
    }

    int started_ = 0;  // workers started (the caller is thread 0)
    std::atomic<std::uint64_t> dispatched_{0};
    std::mutex sleepLock_;
    std::condition_variable wake_;
    TeamTask task_ = nullptr;
    void* context_ = nullptr;
    int active_ = 1;
    std::atomic<int> pending_{0};

    double* vectors_[kMaxThreads] = {};
    std::size_t vectorLength_ = 0;
    int vectorsMade_ = 0;
    int* integers_ = nullptr;
    std::size_t integerLength_ = 0;
    double* reals_ = nullptr;
    std::size_t realLength_ = 0;
    std::atomic<std::uint32_t>* flags_ = nullptr;
    std::size_t flagLength_ = 0;
    std::uint32_t mark_ = 0;
};

TeamLease::TeamLease(int wanted) {
    if (wanted < 2) return;
    WorkerTeam* team = WorkerTeam::instance();
    if (team == nullptr || !team->busy.try_lock()) return;
    team_ = team;
    threads_ = team->grow_to(wanted);
}

TeamLease::~TeamLease() {
    if (team_ != nullptr) team_->busy.unlock();
}

bool TeamLease::reserve(std::size_t length, std::size_t flagCount, std::size_t integerCount, std::size_t realCount) {
    if (team_ == nullptr || !team_->reserve(length, flagCount, integerCount, realCount, threads_)) return false;
    mark_ = team_->next_mark();
    return true;
}

double* TeamLease::vector(int t) const {
    return team_->vector(t);
}

int* TeamLease::integers() const {
    return team_->integers();
}

double* TeamLease::reals() const {
    return team_->reals();
}

std::atomic<std::uint32_t>* TeamLease::flags() const {
    return team_->flags();
}

void TeamLease::run(TeamTask task, void* context) {
    if (team_ == nullptr || threads_ < 2) {
        task(context, 0);
        return;
    }
    team_->run(task, context, threads_);
}

int thread_count() {
    const int chosen = chosenThreads.load(std::memory_order_relaxed);
    if (chosen > 0) return chosen;
    static const int byDefault = default_thread_count();
    return byDefault;
}

std::int64_t refactor_team_threshold() {
    return refactorThreshold.load(std::memory_order_relaxed);
}

void set_refactor_team_threshold(std::int64_t entries) {
    refactorThreshold.store(entries < 0 ? kRefactorTeamThreshold : entries, std::memory_order_relaxed);
}

void wait_for_flag(const std::atomic<std::uint32_t>& flag, std::uint32_t mark) {
    wait_until([&] { return flag.load(std::memory_order_acquire) == mark; });
}

}  // namespace ks20

void ks20_set_thread_count(int count) {
    ks20::chosenThreads.store(count < 1 ? 0 : (count > ks20::kMaxThreads ? ks20::kMaxThreads : count),
                              std::memory_order_relaxed);
}

int ks20_thread_count() {
    return ks20::thread_count();
}

}  // namespace kelsparse
