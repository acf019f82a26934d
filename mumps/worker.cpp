// KelSparseMumpsWorker: a rank after the first of a distributed job, spawned by rank 0. It joins
// rank 0's communicator, says who it is, and runs the commands rank 0 sends until the keeper of the
// job ends it. A failed MPI call ends the worker (rank 0 then cannot go on, and the job is ended).
#include <mpi.h>

#include <cstdio>
#include <cstring>

#include "mumps/command.hpp"
#include "mumps/mpi_check.hpp"

using namespace kelsparse::mumps;

namespace {

constexpr const char* kProgram = "KelSparseMumpsWorker";

// The worker's whole life as a rank: MPI is started and used on one thread (the calls of a rank come
// from the thread that started MPI).
int serve(int* argc, char*** argv) {
    try {
        int provided = 0;
        KELSPARSE_MPI(MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided));
        KELSPARSE_MPI(MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN));
        KELSPARSE_MPI(MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN));
        MPI_Comm parent = MPI_COMM_NULL;
        KELSPARSE_MPI(MPI_Comm_get_parent(&parent));
        if (parent == MPI_COMM_NULL) {
            std::fprintf(stderr, "%s: started by a job of the distributed engine only\n", kProgram);
            return 2;
        }
        KELSPARSE_MPI(MPI_Comm_set_errhandler(parent, MPI_ERRORS_RETURN));
        MPI_Comm job = MPI_COMM_NULL;
        KELSPARSE_MPI(MPI_Intercomm_merge(parent, 1, &job));  // after rank 0
        KELSPARSE_MPI(MPI_Comm_set_errhandler(job, MPI_ERRORS_RETURN));

        RankIdentity identity = own_identity();
        KELSPARSE_MPI(MPI_Gather(&identity, sizeof identity, MPI_BYTE, nullptr, sizeof identity, MPI_BYTE, 0, job));
        int threads = 1;  // of the BLAS in this rank's fronts, from rank 0, which knows the job's hosts
        KELSPARSE_MPI(MPI_Scatter(nullptr, 1, MPI_INT, &threads, 1, MPI_INT, 0, job));
        set_blas_threads(threads);

        DMUMPS_STRUC_C id;
        std::memset(&id, 0, sizeof id);
        for (;;) run_command(id, job, Command{}, nullptr);
    } catch (const MpiFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // MUMPS's work arrays on the stack outgrow the main thread's: the rank runs on a thread with a
    // larger one.
    return run_on_large_stack(kProgram, [&] { return serve(&argc, &argv); });
}
