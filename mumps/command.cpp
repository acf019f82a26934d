/*
 * Runs one MUMPS call together on every rank of a job's communicator, plus helpers for the rank
 * programs. run_command broadcasts rank 0's Command without blocking, waits for it with
 * wait_quietly, copies the job and controls into the MUMPS structure, calls dmumps_c, and gathers
 * each rank's memory in bytes on rank 0. blas_threads_of shares each host's cores among its ranks,
 * and set_blas_threads applies a rank's share. run_on_large_stack gives MUMPS a thread with a
 * large stack.
 */
#include "mumps/command.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "mumps/mpi_check.hpp"

namespace kelsparse::mumps {
namespace {

constexpr std::int64_t kBytesPerMumpsMegabyte = 1000000;  // MUMPS counts memory in millions of bytes

// Lives on the caller's stack; valid because run_on_large_stack joins the thread before returning.
struct StackedCall {
    const std::function<int()>* body;
    int result;
};

void* run_stacked(void* argument) {
    auto* call = static_cast<StackedCall*>(argument);
    call->result = (*call->body)();
    return nullptr;
}

}  // namespace

RankIdentity own_identity() {
    RankIdentity identity{};
    // The identity is zero-initialized and gethostname gets one byte less, so the last byte stays
    // zero even when the name is truncated.
    gethostname(identity.host, sizeof identity.host - 1);
    identity.pid = static_cast<int>(getpid());
    // hardware_concurrency returns 0 when it cannot tell, so at least 1 core is reported.
    identity.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return identity;
}

std::vector<int> blas_threads_of(const std::vector<RankIdentity>& identities) {
    std::map<std::string, int> ranksOnHost;
    const auto host = [](const RankIdentity& identity) {
        return std::string(identity.host, strnlen(identity.host, sizeof identity.host));
    };
    for (const RankIdentity& identity : identities) ++ranksOnHost[host(identity)];
    std::vector<int> threads;
    for (const RankIdentity& identity : identities) {
        // Example: 16 cores shared by 3 ranks gives 16 / 3 = 5 each; 2 cores shared by 3 ranks
        // gives 0, raised to 1.
        threads.push_back(std::max(1, identity.cores / ranksOnHost[host(identity)]));
    }
    return threads;
}

void set_blas_threads(int threads) {
    if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;  // the user's setting stands
    using SetThreads = void (*)(int);
    // Looked up once per process; RTLD_DEFAULT searches the loaded libraries, so the pointer is
    // null when no OpenBLAS is loaded.
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set != nullptr) set(threads);
}

int run_on_large_stack(const char* program, const std::function<int()>& body) {
    StackedCall call{&body, 0};
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        started = pthread_attr_setstacksize(&attributes, kMumpsStackBytes) == 0 &&
                  pthread_create(&thread, &attributes, run_stacked, &call) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        std::fprintf(stderr, "%s: no room for a stack of %zu MiB; MUMPS runs on the default stack\n", program,
                     kMumpsStackBytes >> 20);
        // If no thread can be created at all, the body runs on the calling thread.
        if (pthread_create(&thread, nullptr, run_stacked, &call) != 0) return body();
    }
    // The result is read only after the join, since the thread writes it.
    pthread_join(thread, nullptr);
    return call.result;
}

void wait_quietly(MPI_Request& request) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        int done = 0;
        KELSPARSE_MPI(MPI_Test(&request, &done, MPI_STATUS_IGNORE));
        if (done != 0) return;
        const Clock::duration waited = Clock::now() - start;
        if (waited < kPollingSpell) continue;  // a call that follows at once
        // Example: after 30 ms of waiting the pause is 1.5 ms; after 1 s it would be 50 ms,
        // clamped to 20 ms.
        std::this_thread::sleep_for(std::clamp<Clock::duration>(waited / kLateShare, kFirstPause, kLongestPause));
    }
}

void run_command(DMUMPS_STRUC_C& id, MPI_Comm comm, Command command, std::vector<std::int64_t>* memory) {
    // The command and its controls in one message; a worker waits for it without holding a core.
    MPI_Request arrival = MPI_REQUEST_NULL;
    // Rank 0 sends its command and every other rank receives into its own copy.
    KELSPARSE_MPI(MPI_Ibcast(&command, static_cast<int>(sizeof command), MPI_BYTE, 0, comm, &arrival));
    wait_quietly(arrival);
    if (command.job == kMumpsInit) {
        id.comm_fortran = static_cast<MUMPS_INT>(MPI_Comm_c2f(comm));
        id.par = 1;  // the host takes part in the factorization
        id.sym = 0;  // unsymmetric
    }
    id.job = command.job;
    // Init leaves the controls as MUMPS sets them; other jobs copy ICNTL(k) and CNTL(k) to index k
    // - 1.
    if (command.job != kMumpsInit) {
        for (std::size_t k = 0; k < command.icntl.size(); ++k) id.icntl[k] = command.icntl[k];
        for (std::size_t k = 0; k < command.cntl.size(); ++k) id.cntl[k] = command.cntl[k];
    }
    dmumps_c(&id);
    const bool ran = command.job != kMumpsInit;
    // info[21] is INFO(22) and info[15] is INFO(16); init reports 0.
    const std::int64_t used = ran ? (command.job == kMumpsFactorize ? id.info[21] : id.info[15]) : 0;
    // Example: 250 millions of bytes gives 250 000 000 bytes.
    const std::int64_t mine = used * kBytesPerMumpsMegabyte;
    int rank = 0, size = 1;
    KELSPARSE_MPI(MPI_Comm_rank(comm, &rank));
    KELSPARSE_MPI(MPI_Comm_size(comm, &size));
    std::vector<std::int64_t> gathered(rank == 0 ? static_cast<std::size_t>(size) : 0);
    // Every rank reaches this gather, init included, so the collectives stay matched across ranks.
    KELSPARSE_MPI(MPI_Gather(&mine, 1, MPI_INT64_T, gathered.data(), 1, MPI_INT64_T, 0, comm));
    // After init, `memory` is left unchanged.
    if (memory != nullptr && rank == 0 && ran) *memory = std::move(gathered);
}

}  // namespace kelsparse::mumps
