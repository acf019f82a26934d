// The distributed multifrontal engine: MUMPS over MPI, in processes the server starts and owns
// (job.hpp): the keeper and rank 0 (KelSparseMumpsHost) and the worker ranks (KelSparseMumpsWorker),
// beside the server program. The one header the server program calls: the server links neither
// MPI nor MUMPS.
#pragma once

namespace kelsparse::mumps {

// Offers the engine to the service objects of this process (service/engines/distributed_engine.hpp).
void offer_engine();

// The programs of a job, beside the server program.
constexpr const char* kHostProgram = "KelSparseMumpsHost";
constexpr const char* kWorkerProgram = "KelSparseMumpsWorker";
// Preloaded into the processes of a job (job_environment.hpp), beside the keeper on every host.
constexpr const char* kBindLibrary = "libkelsparse_bind.so";

// The descriptors the keeper gets from the server: its control socket and rank 0's socket.
constexpr int kKeeperControlDescriptor = 3;
constexpr int kKeeperDataDescriptor = 4;

}  // namespace kelsparse::mumps
