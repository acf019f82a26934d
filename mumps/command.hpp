// What every rank of a job does together: one MUMPS call on the job's communicator. Rank 0 sends
// each command with the controls of the call; every rank runs it and reports the memory it used.
// Linked into the rank programs only (KelSparseMumpsHost, KelSparseMumpsWorker).
#pragma once

#include <dmumps_c.h>
#include <mpi.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace kelsparse::mumps {

// The MUMPS job of a command.
constexpr int kMumpsInit = -1;
constexpr int kMumpsAnalyse = 1;
constexpr int kMumpsFactorize = 2;
constexpr int kMumpsSolve = 3;

struct Command {
    int job = kMumpsInit;
    std::array<MUMPS_INT, 60> icntl{};
    std::array<double, 15> cntl{};
};
static_assert(std::is_trivially_copyable_v<Command>, "a command is broadcast as its bytes");

// Waits for `request` to complete. Ranks poll for messages while a call runs (MUMPS polls at every
// node of its tree, and a yield at every poll costs a system call each), but a rank waiting for the
// next command may wait for minutes: it polls for kPollingSpell, enough for the calls a client
// makes one after another, then sleeps between polls, each pause a kLateShare-th of the time it has
// waited (at least kFirstPause, at most kLongestPause). A call after a wait of t then starts at
// most t / kLateShare late (and kLongestPause at most), and an idle rank wakes kLongestPause apart
// for a poll of some microseconds.
constexpr std::chrono::milliseconds kPollingSpell{20};
constexpr std::chrono::microseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{20};
constexpr int kLateShare = 20;
void wait_quietly(MPI_Request& request);

// Every rank's part of a command: `command` (significant on rank 0) is broadcast, put into `id` and
// run (a worker waits for it with wait_quietly, so that an idle job holds no core); on rank 0
// `memory` gets each rank's memory in bytes (INFO(22) after a factorization, INFO(16) otherwise).
// A failed MPI call throws MpiFailure.
void run_command(DMUMPS_STRUC_C& id, MPI_Comm comm, Command command, std::vector<std::int64_t>* memory);

// The identity of a rank: its host name and process id, sent once to rank 0 when the job starts.
struct RankIdentity {
    char host[64];
    int pid;
    int cores;  // hardware threads of its host
};

// This rank's identity.
RankIdentity own_identity();

// The BLAS threads of each rank: the cores of its host shared among the ranks of the job on that
// host (at least one each), so that ranks on one machine do not oversubscribe its cores with their
// BLAS threads while a rank alone on its machine uses all of them.
std::vector<int> blas_threads_of(const std::vector<RankIdentity>& identities);

// Sets this process's BLAS threads, when the BLAS the process runs is OpenBLAS (found at run time:
// MUMPS brings the BLAS in) and OPENBLAS_NUM_THREADS does not set them; otherwise nothing.
void set_blas_threads(int threads);

// Runs `body` on a thread of its own with kMumpsStackBytes of stack and returns what it returns.
// MUMPS keeps work arrays of the size of the matrix on the stack: two ranks analysing an arrow of
// order 46 500 overflowed a default stack of 8 MiB. The stack is address space, its pages used only
// as deep as the calls go; when the system refuses that much, the thread gets the default stack and
// `program` says so on standard error.
constexpr std::size_t kMumpsStackBytes = std::size_t{1} << 30;
int run_on_large_stack(const char* program, const std::function<int()>& body);

}  // namespace kelsparse::mumps
