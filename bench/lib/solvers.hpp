// The adapters, one source file each: ours first, then the peers.
#pragma once

#include <memory>
#include <string>

#include "bench/lib/solver.hpp"

namespace kelsparse::bench {

// The whole block-triangular path: KS30AD analyse, KS30BD factorize (JOB 1) and refactorize (JOB 2),
// KS30CD solve with JOB 1 ("kelsparse") or with iterative refinement, JOB 3 ("kelsparse-refined").
std::unique_ptr<Solver> make_ks30_solver();
std::unique_ptr<Solver> make_ks30_refined_solver();

// The sparse LU kernel alone ("kelsparse-ks20"): KS20AD analyse, KS20BD factorize (JOB 1) and refactorize (JOB 2),
// KS20CD solve.
std::unique_ptr<Solver> make_ks20_solver();

// The block-triangular path through the service object in a server process ("kelsparse-server"):
// SetConfig, KS30ADX, KS30BDX with JOB 1 and 2, KS30CDX with JOB 1 on an object activated in a
// fresh KelSparseExe process (bench/lib/object_solver.hpp, bench/lib/server_process.hpp). Null,
// with a message on standard error, when the activation fails.
std::unique_ptr<Solver> make_server_solver();
constexpr const char* kServerSolverName = "kelsparse-server";
// The same with the values, right-hand sides and solution in memory the server maps
// (KelSparseSharedAlloc), so that those arrays are not copied ("kelsparse-server-shared").
std::unique_ptr<Solver> make_shared_server_solver();
constexpr const char* kSharedServerSolverName = "kelsparse-server-shared";

// MUMPS through the server's engine interface on 1 and on 2 ranks ("mumps-server", "mumps-server-2"):
// SelectEngine, EngineAnalyse, EngineFactorize with JOB 1 and 2, EngineSolve without refinement
// (bench/lib/mumps_server_solver.cpp). Null, with a message on standard error, when the server or
// MPI cannot be started (as root, OpenMPI needs OMPI_ALLOW_RUN_AS_ROOT=1 and
// OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the benchmark's environment).
std::unique_ptr<Solver> make_mumps_server_solver();
std::unique_ptr<Solver> make_mumps_server_2_solver();
constexpr const char* kMumpsServerSolverName = "mumps-server";
constexpr const char* kMumpsServer2SolverName = "mumps-server-2";
// The OpenMPI hosts file the MUMPS rows spawn their ranks after the first on (empty, the default:
// this machine).
void set_mumps_hosts_file(const std::string& hostsFile);
// ECNTL(1) of the MUMPS rows' analysis: 0 (the default) lets the engine choose the ordering; else
// MUMPS's ICNTL(7) plus one.
void set_mumps_ordering(int ecntl1);

// The engine that "auto" chooses from the matrix's structural facts
// (tools/lib/frontend/engine_choice.hpp), through the server: the row of kelsparse-server or of
// mumps-server, with the facts read within the analysis's time and the reason of the choice in the
// notes ("auto").
std::unique_ptr<Solver> make_auto_server_solver();
constexpr const char* kAutoSolverName = "auto";
// The same with kStatedRepeats repetitions stated (each a refactorization and a solve), as a client
// that will repeat says ("auto-repeated").
std::unique_ptr<Solver> make_auto_repeated_server_solver();
constexpr const char* kAutoRepeatedSolverName = "auto-repeated";
constexpr int kStatedRepeats = 100;

// KLU: klu_analyze, klu_factor, klu_refactor, klu_solve; square matrices only.
std::unique_ptr<Solver> make_klu_solver();

// UMFPACK: umfpack_di_symbolic, umfpack_di_numeric (again for refactorization), umfpack_di_solve.
// It factorizes rectangular matrices but solves square ones only.
std::unique_ptr<Solver> make_umfpack_solver();

// SuperLU: column ordering and elimination tree, dgstrf (SamePattern_SameRowPerm to refactorize),
// dgstrs; square matrices only.
std::unique_ptr<Solver> make_superlu_solver();

}  // namespace kelsparse::bench
