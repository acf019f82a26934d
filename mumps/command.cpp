#include "mumps/command.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <thread>

namespace kelsparse::mumps {
namespace {

constexpr std::int64_t kBytesPerMumpsMegabyte = 1000000;  // MUMPS counts memory in millions of bytes

}  // namespace

RankIdentity own_identity() {
    RankIdentity identity{};
    gethostname(identity.host, sizeof identity.host - 1);
    identity.pid = static_cast<int>(getpid());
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
        threads.push_back(std::max(1, identity.cores / ranksOnHost[host(identity)]));
    }
    return threads;
}

void set_blas_threads(int threads) {
    if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;  // the user's setting stands
    using SetThreads = void (*)(int);
    static const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set != nullptr) set(threads);
}

std::thread start_mumps_thread(std::function<void()> body) {
    // std::thread takes the process's default thread attributes: set a large stack for this one.
    pthread_attr_t previous, large;
    if (pthread_getattr_default_np(&previous) != 0) return std::thread(std::move(body));
    pthread_attr_init(&large);
    const bool sized =
        pthread_attr_setstacksize(&large, kMumpsStackBytes) == 0 && pthread_setattr_default_np(&large) == 0;
    std::thread thread;
    try {
        thread = std::thread(body);
    } catch (const std::system_error&) {
        // No room for the large stack (a limit on the address space): the default one.
    }
    if (sized) pthread_setattr_default_np(&previous);
    pthread_attr_destroy(&large);
    pthread_attr_destroy(&previous);
    if (!thread.joinable()) thread = std::thread(std::move(body));
    return thread;
}

Command run_command(DMUMPS_STRUC_C& id, MPI_Comm comm, Command command, std::vector<std::int64_t>* memory) {
    MPI_Bcast(&command.job, 1, MPI_INT, 0, comm);
    if (command.job == kEndJob) return command;
    MPI_Bcast(command.icntl.data(), static_cast<int>(command.icntl.size()), MPI_INT, 0, comm);
    MPI_Bcast(command.cntl.data(), static_cast<int>(command.cntl.size()), MPI_DOUBLE, 0, comm);
    if (command.job == kMumpsInit) {
        id.comm_fortran = static_cast<MUMPS_INT>(MPI_Comm_c2f(comm));
        id.par = 1;  // the host takes part in the factorization
        id.sym = 0;  // unsymmetric
    }
    id.job = command.job;
    if (command.job != kMumpsInit) {
        for (std::size_t k = 0; k < command.icntl.size(); ++k) id.icntl[k] = command.icntl[k];
        for (std::size_t k = 0; k < command.cntl.size(); ++k) id.cntl[k] = command.cntl[k];
    }
    dmumps_c(&id);
    const bool ran = command.job != kMumpsEnd && command.job != kMumpsInit;
    const std::int64_t used = ran ? (command.job == kMumpsFactorize ? id.info[21] : id.info[15]) : 0;
    const std::int64_t mine = used * kBytesPerMumpsMegabyte;
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    std::vector<std::int64_t> gathered(rank == 0 ? static_cast<std::size_t>(size) : 0);
    MPI_Gather(&mine, 1, MPI_INT64_T, gathered.data(), 1, MPI_INT64_T, 0, comm);
    if (memory != nullptr && rank == 0 && ran) *memory = std::move(gathered);
    return command;
}

}  // namespace kelsparse::mumps
