// The kernel's worker threads, kept for the process as the BLAS keeps its own.
//
// The pool is created on the first call that asks for more than one thread and lives until the
// process ends; a kernel call only hands work to threads that already wait, so no call creates a
// thread after the first one that needed it. The thread count follows ks20_set_thread_count, else
// OMP_NUM_THREADS (its first number), else the hardware's.
//
// Scratch for the workers (a dense real vector per thread, a flag per column, a few integers per
// column shared by the team) is held by the pool.
// It is sized by the largest problem seen so far and grown only when a larger one comes: growing
// allocates once, without throwing, and a call that cannot get the space runs on one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kelsparse::ks20 {

// The most threads a team has.
constexpr int kMaxTeamThreads = 64;

// One task run by every thread of a team: task(context, t) with t = 0 on the calling thread and
// 1..threads-1 on the workers.
using TeamTask = void (*)(void* context, int thread);

class WorkerTeam;

// A team of `threads` threads (the caller and threads-1 workers) held for one kernel call, with its
// scratch. At most one team exists at a time; a call that finds the pool busy gets no team and runs
// on its own thread.
class TeamLease {
public:
    // Asks for up to `wanted` threads; threads() is 1 when no team could be had.
    explicit TeamLease(int wanted);
    ~TeamLease();
    TeamLease(const TeamLease&) = delete;
    TeamLease& operator=(const TeamLease&) = delete;

    int threads() const { return threads_; }

    // Makes sure every worker has a real vector of `length` entries, and that `flags` column flags,
    // `integers` integers and `reals` reals shared by the team exist. False when the space cannot be had (then
    // run on one thread).
    bool reserve(std::size_t length, std::size_t flags, std::size_t integers, std::size_t reals);
    // The vector of worker t (t >= 1; the caller uses its own), pointer to its element 1. Its
    // contents are left from the last call: the user clears what it needs.
    double* vector(int t) const;
    // The shared integers and reals, pointers to element 1.
    int* integers() const;
    double* reals() const;
    // The column flags, pointer to flag 1, and the value that marks "done" in this call: flags are
    // never cleared, each call has a new mark.
    std::atomic<std::uint32_t>* flags() const;
    std::uint32_t done_mark() const { return mark_; }

    // Runs task on every thread of the team and returns when all have finished.
    void run(TeamTask task, void* context);

private:
    WorkerTeam* team_ = nullptr;
    int threads_ = 1;
    std::uint32_t mark_ = 0;
};

// The thread count the kernel uses now (at least 1).
int thread_count();

// A JOB 2 refactorization with fewer stored factor entries to recompute than this stays on the
// calling thread; above it the shape of its work decides (ks20/factorize_refactor.cpp). 0 puts
// every refactorization on the team whatever its size and shape (tests and measurements); a
// negative value restores the default.
std::int64_t refactor_team_threshold();
void set_refactor_team_threshold(std::int64_t entries);

// Waits until flag reaches mark: spins a short while, then yields the core between looks.
void wait_for_flag(const std::atomic<std::uint32_t>& flag, std::uint32_t mark);

}  // namespace kelsparse::ks20
