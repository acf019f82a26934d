#include "mumps/rank_zero.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "kelsparse/engine.hpp"
#include "mumps/engine.hpp"
#include "mumps/mpi_check.hpp"

namespace kelsparse::mumps {
namespace {

std::string worker_path() {
    std::error_code error;
    return (std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / kWorkerProgram).string();
}

}  // namespace

service::EngineOutcome outcome_of_mumps(int infog1, int infog2) {
    switch (infog1) {
    case -6:   // singular in structure
    case -10:  // numerically singular
        return {kEngineSingular, infog1, infog2};
    case -5:   // real workspace of the analysis not allocated
    case -7:   // integer workspace of the analysis not allocated
    case -8:   // integer working array too small for the factorization
    case -9:   // real working array too small for the factorization
    case -11:  // real working array too small for the solve
    case -12:  // real working array too small for the refinement
    case -13:  // an allocation failed
    case -14:  // integer working array too small for the solve
    case -15:  // integer working array too small for the refinement
    case -19:  // the bound on working memory too small
        return {kEngineOutOfMemory, infog1, infog2};
    default:
        if (infog1 < 0) return {kEngineFailed, infog1, infog2};
        return {0, infog1, infog2};
    }
}

bool RankZero::reply(const service::EngineOutcome& outcome, const std::function<void(MessageWriter&)>& extra) {
    MessageWriter message(MessageKind::Reply);
    put_outcome(message, outcome);
    put_figures(message, figures_);
    if (extra) extra(message);
    return message.send(socket_);
}

service::EngineOutcome RankZero::startJob(int ranks, const std::string& hostsFile,
                                          std::vector<std::int32_t>& localWorkers) {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        return {kEngineStartFailed, 0, kStartMpiFailed};
    }
    KELSPARSE_MPI(MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN));
    KELSPARSE_MPI(MPI_Comm_set_errhandler(MPI_COMM_SELF, MPI_ERRORS_RETURN));
    int blasThreads = own_identity().cores;
    if (ranks == 1) {
        comm_ = MPI_COMM_SELF;
    } else {
        MPI_Info info;
        KELSPARSE_MPI(MPI_Info_create(&info));
        KELSPARSE_MPI(MPI_Info_set(info, "oversubscribe", "true"));  // more ranks than cores are allowed
        if (!hostsFile.empty()) KELSPARSE_MPI(MPI_Info_set(info, "add-hostfile", hostsFile.c_str()));
        std::vector<int> errors(static_cast<std::size_t>(ranks - 1), MPI_SUCCESS);
        const std::string program = worker_path();
        MPI_Comm spawned = MPI_COMM_NULL;
        const int result = MPI_Comm_spawn(program.c_str(), MPI_ARGV_NULL, ranks - 1, info, 0, MPI_COMM_SELF,
                                          &spawned, errors.data());
        KELSPARSE_MPI(MPI_Info_free(&info));
        if (result != MPI_SUCCESS) {
            int errorClass = MPI_ERR_UNKNOWN;
            MPI_Error_class(result, &errorClass);
            std::fprintf(stderr, "%s: the spawn of %d workers failed (error class %d)\n", kHostProgram, ranks - 1,
                         errorClass);
            return {kEngineStartFailed, errorClass, kStartMpiFailed};
        }
        KELSPARSE_MPI(MPI_Comm_set_errhandler(spawned, MPI_ERRORS_RETURN));
        KELSPARSE_MPI(MPI_Intercomm_merge(spawned, 0, &comm_));
        KELSPARSE_MPI(MPI_Comm_set_errhandler(comm_, MPI_ERRORS_RETURN));
        std::vector<RankIdentity> identities(static_cast<std::size_t>(ranks));
        RankIdentity self = own_identity();
        KELSPARSE_MPI(
            MPI_Gather(&self, sizeof self, MPI_BYTE, identities.data(), sizeof self, MPI_BYTE, 0, comm_));
        const std::vector<int> threads = blas_threads_of(identities);
        KELSPARSE_MPI(MPI_Scatter(threads.data(), 1, MPI_INT, &blasThreads, 1, MPI_INT, 0, comm_));
        for (std::size_t rank = 1; rank < identities.size(); ++rank) {
            if (std::strncmp(identities[rank].host, self.host, sizeof self.host) == 0) {
                localWorkers.push_back(identities[rank].pid);
            }
        }
    }
    set_blas_threads(blasThreads);  // rank 0's process is its own: nothing else here uses the BLAS
    id_ = DMUMPS_STRUC_C{};
    run_command(id_, comm_, Command{.job = kMumpsInit}, nullptr);
    std::copy(id_.icntl, id_.icntl + defaults_.size(), defaults_.begin());
    std::copy(id_.cntl, id_.cntl + defaultReals_.size(), defaultReals_.begin());
    if (id_.infog[0] < 0) return outcome_of_mumps(id_.infog[0], id_.infog[1]);
    return {};
}

int RankZero::serve(int ranks, const std::string& hostsFile) {
    try {
        std::vector<std::int32_t> localWorkers;
        const service::EngineOutcome started = startJob(ranks, hostsFile, localWorkers);
        MessageWriter message(MessageKind::Started);
        put_outcome(message, started);
        message.put<std::int32_t>(ranks);
        message.putArray(std::span<const std::int32_t>(localWorkers));
        if (!message.send(socket_) || started.status != 0) return started.status == 0 ? 0 : 1;
        for (;;) {
            MessageReader request;
            if (!request.receive(socket_)) return 0;  // the server ended the job
            bool answered = false;
            switch (request.kind()) {
            case MessageKind::Analyse: answered = analyse(request); break;
            case MessageKind::Factorize: answered = factorize(request); break;
            case MessageKind::Solve: answered = solve(request); break;
            default: break;
            }
            if (!answered) return 1;  // a request not understood, or the server gone
        }
    } catch (const MpiFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", kHostProgram, failure.what());
        reply({kEngineCommunicationFailed, 0, failure.errorClass()});  // at the start too: the server
        return 1;                                                       // reads the outcome first
    }
}

Command RankZero::controls(int job) const {
    Command command{.job = job, .icntl = defaults_, .cntl = defaultReals_};
    command.icntl[0] = -1;  // ICNTL(1..3): no messages
    command.icntl[1] = -1;
    command.icntl[2] = -1;
    command.icntl[3] = 0;
    command.icntl[6] = ordering_;  // ICNTL(7)
    command.icntl[12] = 1;         // ICNTL(13): the root front on one rank, without ScaLAPACK, whose grid
                                   // would span MPI_COMM_WORLD, which a spawned job does not share
    command.icntl[23] = 1;         // ICNTL(24): null pivots are detected and kept out of the factors
    // CNTL(3): a pivot is null when it is at the rounding level of the elimination. MUMPS compares
    // with CNTL(3) times the norm of the (scaled) matrix; the error that the elimination leaves in an
    // entry of the reduced matrix is bounded by gamma_n = n eps / (1 - n eps) times the norm (the
    // backward error bound of LU factorization, with no growth beyond the norm), so a pivot that
    // small cannot be told from zero. MUMPS's own default (eps * 1e-5) lies far below it: a singular
    // matrix whose last pivot came out as rounding error was factorized as regular.
    const double eps = std::numeric_limits<double>::epsilon();
    const double n = std::max(1, id_.n);
    command.cntl[2] = n * eps / (1.0 - std::min(0.5, n * eps));
    return command;
}

service::EngineOutcome RankZero::run(const Command& command) {
    std::vector<std::int64_t> memory;
    run_command(id_, comm_, command, &memory);
    if (!memory.empty()) figures_.memoryPerRank = std::move(memory);
    figures_.lastCode = id_.infog[0];
    return outcome_of_mumps(id_.infog[0], id_.infog[1]);
}

}  // namespace kelsparse::mumps
