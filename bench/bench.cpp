// kelsparse-bench: our solver (the block-triangular path, its refined solve, the sparse LU kernel alone and the
// block-triangular path through a server process) side by side with KLU, UMFPACK and SuperLU.
//
//   kelsparse-bench [--csv] [--threads N] [--large] [--generated] [FILES or FOLDERS...]
//
// --threads N sets the sparse kernel's thread count (default: OMP_NUM_THREADS, else the hardware's);
// --large adds the circuit-like matrix of order 10^6 to the default set; --generated leaves the real
// matrices out of it. Each row also shows the peak heap in use during each phase, over the heap in
// use before the solver's analysis (bench/lib/heap_meter.hpp).
//
// For each matrix and solver: analyse, factorize, refactorize (same pattern, changed values) and
// solve times in ms (median of at least 5 runs), factor entries and the scaled residual of the
// solve with b = A (1, ..., 1); then the ratios of ours to KLU and their geometric means. Every
// solver runs in this process except kelsparse-server, whose object lives in a KelSparseExe
// process activated for each matrix through a private temporary registry.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib/inputs.hpp"
#include "bench/lib/measure.hpp"
#include "bench/lib/object_solver.hpp"
#include "bench/lib/report.hpp"
#include "bench/lib/solvers.hpp"
#include "kelsparse/ks20.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using namespace kelsparse::bench;

constexpr const char* kBareName = "kelsparse";

// Ours first; the peers follow.
const SolverFactory kSolvers[] = {make_ks30_solver,   make_ks30_refined_solver, make_ks20_solver,
                                  make_server_solver, make_mumps_server_solver, make_mumps_server_2_solver,
                                  make_klu_solver,    make_umfpack_solver,      make_superlu_solver};

constexpr const char* kUsage =
    "usage: kelsparse-bench [--csv] [--threads N] [--large] [--generated] [FILES or FOLDERS...]\n";

// What the figures depend on besides the code: the kernel's threads, OpenBLAS threads and the cores
// available.
std::string settings() {
    const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
    return "kelsparse-bench: median of at least 5 runs per phase, times in ms; hardware threads " +
           std::to_string(std::thread::hardware_concurrency()) + ", kernel threads " +
           std::to_string(kelsparse::ks20_thread_count()) + ", OPENBLAS_NUM_THREADS " +
           (threads != nullptr ? threads : "not set");
}

Row* find_row(std::vector<Row>& rows, const std::string& solver) {
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.solver == solver; });
    return found != rows.end() ? &*found : nullptr;
}

std::vector<Row> run_all_solvers(const Problem& problem) {
    std::vector<Row> rows;
    for (const SolverFactory& make : kSolvers) {
        if (const std::unique_ptr<Solver> solver = make()) rows.push_back(measure(*solver, problem));
    }
    Row* server = find_row(rows, kServerSolverName);
    const Row* bare = find_row(rows, kBareName);
    if (server != nullptr && bare != nullptr) adopt_factor_entries(*server, *bare);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments options;
    if (!parse_arguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.threads > 0) kelsparse::ks20_set_thread_count(options.threads);
    Report report(options.csv, std::cout, std::cerr);
    report.preamble(settings());
    for (const MatrixSource& source : sources_for(options, KELSPARSE_MATRICES_DIR, std::cerr)) {
        try {
            report.matrix(run_all_solvers(make_problem(source.load(), source.generated)));
        } catch (const kelsparse::tools::MatrixMarketError& error) {
            std::cerr << "skipped: " << error.what() << '\n';
        }
    }
    report.summary();
    return 0;
}
