// The MPI side of the engine in the server: one thread that makes every MPI and MUMPS call of the
// process (MPI is started on it at the first use), and the job of ranks it runs MUMPS on.
//
// The service's thread hands each piece of work to the engine thread and waits for it, looking
// every few milliseconds at the ranks of the job on this machine. When one has ended, the job is
// lost: the wait ends with false, the other ranks and the MPI daemon this process started are
// ended, and the engine thread, which may wait for the lost rank for ever, is parked (it sleeps in
// a signal handler until the process exits). MPI cannot start again in the process after that.
#pragma once

#include <dmumps_c.h>
#include <mpi.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mumps/command.hpp"

namespace kelsparse::mumps {

class Job {
public:
    // The process's one job (MPI not started yet).
    static Job& instance();

    // Whether the job has been lost (or MPI could not start): nothing can run any more.
    bool lost() const { return lost_; }
    // Starts MPI if needed and a job of `ranks` ranks (the server and ranks - 1 workers on the hosts
    // of `hostsFile`, empty: this machine), ending the one before. False when MPI or the workers
    // could not be started, or the job before was lost.
    bool start(int ranks, const std::string& hostsFile);
    int ranks() const { return ranks_; }
    // Runs `command` on every rank with `id` on rank 0; false when the job was lost during it.
    bool run(DMUMPS_STRUC_C& id, const Command& command, std::vector<std::int64_t>& memory);
    // Ends the job's workers (the MUMPS instance must have been ended).
    void end();
    // The process ends at once: the workers on this machine and the MPI daemon it started are
    // ended, whatever the engine thread is doing.
    void endProcessesNow();

private:
    Job() = default;
    ~Job();
    // Runs `work` on the engine thread and waits for it while every rank on this machine lives, and
    // at most `limitSeconds` when that is positive; false (the job lost) otherwise.
    bool perform(const std::function<void()>& work, double limitSeconds = 0.0);
    void engineLoop();
    bool ranksAlive() const;
    // The job is lost: its processes are ended and the engine thread parked.
    void lose();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_;  // waiting for the engine thread
    bool working_ = false;
    bool started_ = false;  // MPI has been started
    bool lost_ = false;
    bool stopping_ = false;  // the process ends: the engine thread returns
    int ranks_ = 0;
    int blasThreads_ = 1;               // BLAS threads of this rank (the server) in the job's calls
    MPI_Comm comm_ = MPI_COMM_NULL;     // the job: MPI_COMM_SELF, or the server and its workers
    MPI_Comm spawned_ = MPI_COMM_NULL;  // the workers, as spawned
    std::vector<int> localWorkers_;     // process ids of the workers on this machine
};

}  // namespace kelsparse::mumps
