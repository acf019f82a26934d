// Rank 0 of a job, in the process the keeper starts (KelSparseMumpsHost): it starts MPI, spawns the
// workers, keeps the matrix (MUMPS's host), and serves the server's requests (messages.hpp) one at a
// time with MUMPS over the job's ranks, one file per phase: analyse.cpp, factorize.cpp, solve.cpp.
// MUMPS's vocabulary (its controls, its statuses) is spoken here and in the files of the phases only;
// the server gets the neutral statuses of kelsparse/engine.hpp.
#pragma once

#include <dmumps_c.h>
#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "mumps/command.hpp"
#include "mumps/messages.hpp"
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::mumps {

class RankZero {
public:
    explicit RankZero(int socket) : socket_(socket) {}
    // The whole life of rank 0: the start of the job (reported to the server), then the requests
    // until the server closes the socket. The exit status of the process.
    int serve(int ranks, const std::string& hostsFile);

private:
    // Starts MPI, the workers and the MUMPS instance; the outcome and the workers on this machine.
    service::EngineOutcome startJob(int ranks, const std::string& hostsFile, std::vector<std::int32_t>& localWorkers);
    // The phases: each reads its request and sends its reply.
    bool analyse(MessageReader& request);
    bool factorize(MessageReader& request);
    bool solve(MessageReader& request);
    // Runs a MUMPS job with `command`'s controls on every rank; the outcome of INFOG(1..2).
    service::EngineOutcome run(const Command& command);
    // The controls every call starts from: MUMPS's defaults, silent, null pivots detected.
    Command controls(int job) const;
    // A reply: the outcome, the figures and what `extra` puts after them; false when the server has gone.
    bool reply(const service::EngineOutcome& outcome, const std::function<void(MessageWriter&)>& extra = {});

    int socket_;
    MPI_Comm comm_ = MPI_COMM_NULL;  // the job: MPI_COMM_SELF, or rank 0 and its workers
    DMUMPS_STRUC_C id_{};
    std::array<MUMPS_INT, 60> defaults_{};
    std::array<double, 15> defaultReals_{};
    int ordering_ = 7;  // ICNTL(7)
    // The matrix, kept on rank 0 for the factorizations: MUMPS reads the pattern from here.
    std::vector<MUMPS_INT> rows_, columns_;
    std::vector<double> values_;
    service::EngineFigures figures_;
};

// The neutral status of MUMPS's INFOG(1..2).
service::EngineOutcome outcome_of_mumps(int infog1, int infog2);

}  // namespace kelsparse::mumps
