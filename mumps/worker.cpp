// KelSparseMumpsWorker: a rank after the first of a distributed job, spawned by the server. It joins
// the server's communicator, says who it is, and runs the commands rank 0 sends until the end of
// the job.
#include <mpi.h>
#include <cstdio>
#include <cstring>

#include "mumps/command.hpp"

using namespace kelsparse::mumps;

namespace {

// The worker's whole life as a rank: MPI is started, used and ended on one thread (the calls of a
// rank come from the thread that started MPI).
int serve(int* argc, char*** argv) {
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm parent = MPI_COMM_NULL;
    MPI_Comm_get_parent(&parent);
    if (parent == MPI_COMM_NULL) {
        std::fprintf(stderr, "%s: started by the server only\n", "KelSparseMumpsWorker");
        MPI_Finalize();
        return 2;
    }
    MPI_Comm job = MPI_COMM_NULL;
    MPI_Intercomm_merge(parent, 1, &job);  // after rank 0, the server

    RankIdentity identity = own_identity();
    MPI_Gather(&identity, sizeof identity, MPI_BYTE, nullptr, sizeof identity, MPI_BYTE, 0, job);
    int threads = 1;  // of the BLAS in this rank's fronts, from rank 0, which knows the job's hosts
    MPI_Scatter(nullptr, 1, MPI_INT, &threads, 1, MPI_INT, 0, job);
    set_blas_threads(threads);

    DMUMPS_STRUC_C id;
    std::memset(&id, 0, sizeof id);
    while (run_command(id, job, Command{}, nullptr).job != kEndJob) {
    }
    MPI_Comm_free(&job);
    MPI_Comm_disconnect(&parent);
    MPI_Finalize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    // MUMPS's work arrays on the stack outgrow the main thread's: the rank runs on a thread with a
    // larger one.
    start_mumps_thread([&] { status = serve(&argc, &argv); }).join();
    return status;
}
