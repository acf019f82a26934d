// The distributed multifrontal engine: MUMPS over MPI, with the server as rank 0 (the host, which
// keeps the matrix) and the worker program as the other ranks. The one header the server calls:
// MUMPS and MPI are linked in this folder only.
#pragma once

namespace kelsparse::mumps {

// Offers the engine to the service objects of this process (service/distributed_engine.hpp). MPI is
// started only when a client first chooses the engine.
void offer_engine();

// The worker program, beside the server program.
constexpr const char* kWorkerProgram = "KelSparseMumpsWorker";

}  // namespace kelsparse::mumps
