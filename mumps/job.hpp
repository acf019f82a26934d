// The server's side of a job of the distributed engine. MPI and MUMPS never run in the server: it
// starts the keeper (KelSparseMumpsHost, beside the server) with two sockets, and talks to rank 0,
// the keeper's child, over one of them. The keeper makes itself the reaper of every process below
// it (rank 0, the MPI daemon rank 0 starts, the workers, the launcher's ssh) and ends them all,
// removes the job's OpenMPI session folder and exits when the other socket, its control, closes
// (the server ended the job, or the server ended in any way), or when rank 0 ends.
//
// The server waits for rank 0's replies while watching the keeper and the workers on this machine:
// when one ends, the call fails at once and the job is ended. The start of a job is bounded
// (KELSPARSE_ENGINE_START_SECONDS); a phase's computation is not (the client's time limit bounds it);
// the end of a job is bounded by kEndSeconds, after which the server kills what is left itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mumps/messages.hpp"
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::mumps {

class Job {
public:
    // A job of `ranks` ranks, the ranks after the first on the hosts of `hostsFile` (empty: this
    // machine). On failure null, with the status in `outcome`, and nothing of the job left.
    static std::unique_ptr<Job> start(int ranks, const std::string& hostsFile, service::EngineOutcome& outcome);
    // Ends every process of the job.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    int ranks() const { return ranks_; }
    // Sends `request` and receives rank 0's reply into `reply`; false when the job was lost (a
    // process of it ended, or the reply was not whole): the job must then be ended.
    bool call(const MessageWriter& request, MessageReader& reply);

    // How long the end of a job may take before the server kills what is left itself.
    static constexpr double kEndSeconds = 5.0;

private:
    Job() = default;
    // Waits until rank 0 sends, or a process of the job ends, at most `seconds` (< 0: no bound).
    enum class Wait { Message, Ended, TimedOut };
    Wait waitForRankZero(double seconds) const;
    // The line of the hosts file whose host the launcher still waits for (its ssh has received
    // nothing); 0 when none, or when it cannot be told.
    int waitingHostLine() const;
    void end();

    int keeper_ = -1;        // process id
    int keeperHandle_ = -1;  // its pidfd
    int control_ = -1;       // the keeper ends the job when this closes
    int data_ = -1;          // rank 0
    std::vector<int> workerHandles_;  // pidfds of the workers on this machine
    int ranks_ = 0;
    std::string hostsFile_;
};

}  // namespace kelsparse::mumps
