// kelsparse-bench: our solver (the block-triangular path, its refined solve, the sparse LU kernel alone and the
// block-triangular path through a server process) side by side with KLU, UMFPACK and SuperLU.
//
//   kelsparse-bench [--csv] [--threads N] [--large] [--generated] [--rows NAME,...]
//                   [FILES, FOLDERS or 2d:K, 3d:K...]
//
// --threads N sets the sparse kernel's thread count (default: OMP_NUM_THREADS, else the hardware's);
// --large adds the circuit-like matrix of order 10^6 and the 2-D and 3-D grids of order 64 000 to
// 160 000 to the default set (a run of an hour and more: the native analysis of the large grids takes
// seconds to minutes); --generated leaves the real matrices out of it; --rows runs only the solvers
// named (kelsparse, kelsparse-refined, kelsparse-ks20, kelsparse-server, mumps-server, mumps-server-2,
// auto, auto-repeated, klu, umfpack, superlu). Each row also shows the peak heap in use during each phase, over
// the heap in use before the solver's analysis (bench/lib/heap_meter.hpp).
// FILES, FOLDERS: Matrix Market files and folders of them; 2d:K and 3d:K the generated 2-D grid of order K^2 and
// 3-D grid of order K^3 (2d:128 and 3d:20 are the default set's largest grids, 2d:400 and 3d:40 the large ones).
//
// For each matrix and solver: analyse, factorize, refactorize (same pattern, changed values) and
// solve times in ms (median of at least 5 runs), factor entries and the scaled residual of the
// solve with b = A (1, ..., 1); then the ratios of ours to KLU and their geometric means. Every
// solver runs in this process except kelsparse-server, mumps-server(-2) and auto, whose objects live
// in a KelSparseExe process activated for each matrix through a private temporary registry.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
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

struct NamedSolver {
    const char* name;
    SolverFactory make;
};

// Ours first; the peers follow.
const NamedSolver kSolvers[] = {{kBareName, make_ks30_solver},
                                {"kelsparse-refined", make_ks30_refined_solver},
                                {"kelsparse-ks20", make_ks20_solver},
                                {kServerSolverName, make_server_solver},
                                {kMumpsServerSolverName, make_mumps_server_solver},
                                {kMumpsServer2SolverName, make_mumps_server_2_solver},
                                {kAutoSolverName, make_auto_server_solver},
                                {kAutoRepeatedSolverName, make_auto_repeated_server_solver},
                                {"klu", make_klu_solver},
                                {"umfpack", make_umfpack_solver},
                                {"superlu", make_superlu_solver}};

constexpr const char* kUsage =
    "usage: kelsparse-bench [--csv] [--threads N] [--large] [--generated] [--rows NAME,...]\n"
    "                       [FILES, FOLDERS or 2d:K, 3d:K...]\n";

bool known_rows(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return std::any_of(std::begin(kSolvers), std::end(kSolvers),
                           [&](const NamedSolver& solver) { return name == solver.name; });
    });
}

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

std::vector<Row> run_solvers(const Problem& problem, const std::vector<std::string>& only) {
    std::vector<Row> rows;
    for (const NamedSolver& named : kSolvers) {
        if (!only.empty() && std::find(only.begin(), only.end(), named.name) == only.end()) continue;
        if (const std::unique_ptr<Solver> solver = named.make()) rows.push_back(measure(*solver, problem));
    }
    const Row* bare = find_row(rows, kBareName);
    for (const char* object : {kServerSolverName, kAutoSolverName, kAutoRepeatedSolverName}) {
        Row* row = find_row(rows, object);
        if (row != nullptr && bare != nullptr && row->factorEntries == 0) adopt_factor_entries(*row, *bare);
    }
    return rows;
}

double phases_ms(const Row& row, std::initializer_list<Phase> phases) {
    double total = 0.0;
    for (const Phase phase : phases) {
        if (!row.time(phase)) return 0.0;
        total += *row.time(phase);
    }
    return total;
}

// The engine auto chose (and auto with repetitions stated) against the better of the two through the
// server: one-shot (analyse, factorize, solve) and repeated (refactorize, solve), each over the better
// engine's time.
void compare_auto(const std::vector<Row>& rows, std::ostream& out) {
    const Row* engines[2] = {nullptr, nullptr};
    for (const Row& row : rows) {
        if (row.solver == kServerSolverName) engines[0] = &row;
        if (row.solver == kMumpsServerSolverName) engines[1] = &row;
    }
    if (engines[0] == nullptr && engines[1] == nullptr) return;
    const std::initializer_list<Phase> oneShot = {Phase::analyse, Phase::factorize, Phase::solve};
    const std::initializer_list<Phase> repeated = {Phase::refactorize, Phase::solve};
    const auto better = [&](std::initializer_list<Phase> phases) {
        double best = 0.0;
        for (const Row* row : engines) {
            const double ms = row != nullptr ? phases_ms(*row, phases) : 0.0;
            if (ms > 0.0 && (best == 0.0 || ms < best)) best = ms;
        }
        return best;
    };
    for (const Row& chosen : rows) {
        if (chosen.solver != kAutoSolverName && chosen.solver != kAutoRepeatedSolverName) continue;
        const double autoOneShot = phases_ms(chosen, oneShot), autoRepeated = phases_ms(chosen, repeated);
        if (autoOneShot <= 0.0 || better(oneShot) <= 0.0) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s on %s: one-shot %.2f ms = %.2f x the better engine's, repeated %.2f ms = %.2f x\n",
                      chosen.solver.c_str(), chosen.matrix.c_str(), autoOneShot, autoOneShot / better(oneShot),
                      autoRepeated, better(repeated) > 0.0 ? autoRepeated / better(repeated) : 0.0);
        out << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments options;
    if (!parse_arguments(argc, argv, options) || !known_rows(options.rows)) {
        std::cerr << kUsage;
        return 2;
    }
    if (options.threads > 0) kelsparse::ks20_set_thread_count(options.threads);
    Report report(options.csv, std::cout, std::cerr);
    report.preamble(settings());
    for (const MatrixSource& source : sources_for(options, KELSPARSE_MATRICES_DIR, std::cerr)) {
        try {
            const std::vector<Row> rows = run_solvers(make_problem(source.load(), source.generated), options.rows);
            report.matrix(rows);
            compare_auto(rows, options.csv ? std::cerr : std::cout);
        } catch (const kelsparse::tools::MatrixMarketError& error) {
            std::cerr << "skipped: " << error.what() << '\n';
        }
    }
    report.summary();
    return 0;
}
