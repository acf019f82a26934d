// kelsparse-engines: the distributed engine through the server beside UMFPACK on large meshes, where
// a multifrontal engine is meant to serve.
//
//   kelsparse-engines [--csv] [--hosts FILE] [--ordering E] [--best-of N] [2d K | 3d K]...
//
// Without sizes: the 2-D convection-diffusion grid of order 160 000 (K = 400) and the 3-D grid of
// order 64 000 (K = 40). Rows: UMFPACK in this process, MUMPS through the server on 1 rank
// ("mumps-server") and on 2 ranks ("mumps-server-2"), with the phases and figures of
// kelsparse-bench (median of at least 5 runs per phase, times in ms), then the analysis and
// factorization together of each MUMPS row over UMFPACK's. As root, OpenMPI needs
// OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the environment. --hosts names
// an OpenMPI hosts file for the ranks after the first (docs/engines.md); --ordering sets ECNTL(1)
// of the analysis, an ordering of include/kelsparse/engine.hpp (kOrderingAmf 3, kOrderingPord 5, ...;
// 0, the default, lets the engine choose). --best-of N
// times the MUMPS rows only, interleaved: N rounds, each running every phase once on 1 rank and then
// on 2 ranks (each in a server of its own, ended before the next starts), and prints the shortest time of each phase (a
// figure that the machine's other load can only lengthen), with 2 ranks' analysis and factorization over 1 rank's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/lib/measure.hpp"
#include "bench/lib/report.hpp"
#include "bench/lib/solvers.hpp"
#include "tools/lib/generators.hpp"

namespace {

using namespace kelsparse::bench;

constexpr const char* kUsage =
    "usage: kelsparse-engines [--csv] [--hosts FILE] [--ordering E] [--best-of N] [2d K | 3d K]...\n";

struct Mesh {
    bool threeD;
    int k;
};

double setup_ms(const Row& row) {
    return row.time(Phase::analyse).value_or(0.0) + row.time(Phase::factorize).value_or(0.0);
}

double ms_of(const std::function<bool()>& phase) {
    const auto start = std::chrono::steady_clock::now();
    if (!phase()) return std::numeric_limits<double>::quiet_NaN();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The shortest time of each phase over `rounds` rounds of 1 rank then 2 ranks. Each run has a
// server (and job) of its own, ended before the next starts: the waiting ranks of an idle job poll
// for their next message and would take cores from the job being timed.
void best_of(const Problem& problem, int rounds, const char* label) {
    const SolverFactory makers[] = {make_mumps_server_solver, make_mumps_server_2_solver};
    std::string names[2];
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double best[2][4] = {{kNone, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}};
    std::vector<double> x;
    for (int round = 0; round < rounds; ++round) {
        for (int r = 0; r < 2; ++r) {
            const std::unique_ptr<Solver> solver = makers[r]();
            if (!solver) return;
            names[r] = solver->name();
            const double times[4] = {ms_of([&] { return solver->analyse(problem); }),
                                     ms_of([&] { return solver->factorize(problem.values()); }),
                                     ms_of([&] { return solver->refactorize(problem.changedValues()); }),
                                     ms_of([&] { return solver->solve(problem.rhs, x); })};
            for (int p = 0; p < 4; ++p) best[r][p] = std::min(best[r][p], times[p]);
        }
    }
    for (int r = 0; r < 2; ++r) {
        std::printf("%s %d: %-15s best of %d: analyse %.0f ms, factorize %.0f ms, refactorize %.0f ms, solve %.0f ms\n",
                    label, problem.n(), names[r].c_str(), rounds, best[r][0], best[r][1], best[r][2], best[r][3]);
    }
    std::printf("%s %d: 2 ranks over 1, analyse+factorize %.2f, refactorize %.2f\n", label, problem.n(),
                (best[1][0] + best[1][1]) / (best[0][0] + best[0][1]), best[1][2] / best[0][2]);
}

}  // namespace

int main(int argc, char** argv) {
    bool csv = false;
    int rounds = 0;
    std::vector<Mesh> meshes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--csv") {
            csv = true;
        } else if (argument == "--hosts" && i + 1 < argc) {
            set_mumps_hosts_file(argv[++i]);
        } else if (argument == "--best-of" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else if (argument == "--ordering" && i + 1 < argc) {
            set_mumps_ordering(std::atoi(argv[++i]));
        } else if ((argument == "2d" || argument == "3d") && i + 1 < argc && std::atoi(argv[i + 1]) > 1) {
            meshes.push_back({argument == "3d", std::atoi(argv[++i])});
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (meshes.empty()) meshes = {{false, 400}, {true, 40}};
    Report report(csv, std::cout, std::cerr);
    if (rounds == 0) report.preamble("kelsparse-engines: median of at least 5 runs per phase, times in ms");
    for (const Mesh& mesh : meshes) {
        kelsparse::tools::CoordinateMatrix matrix = mesh.threeD ? kelsparse::tools::convection_diffusion_3d(mesh.k)
                                                                : kelsparse::tools::convection_diffusion_2d(mesh.k);
        const Problem problem = make_problem(std::move(matrix), true);
        if (rounds > 0) {
            best_of(problem, rounds, mesh.threeD ? "3-D grid" : "2-D grid");
            continue;
        }
        std::vector<Row> rows;
        for (const SolverFactory& make : {SolverFactory(make_umfpack_solver), SolverFactory(make_mumps_server_solver),
                                          SolverFactory(make_mumps_server_2_solver)}) {
            if (const auto solver = make()) rows.push_back(measure(*solver, problem));
        }
        report.matrix(rows);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (setup_ms(rows[0]) <= 0.0 || setup_ms(rows[r]) <= 0.0) continue;
            std::fprintf(csv ? stderr : stdout, "%s %d: %s analyse+factorize %.0f ms = %.2f x UMFPACK's %.0f ms\n",
                         mesh.threeD ? "3-D grid" : "2-D grid", problem.n(), rows[r].solver.c_str(), setup_ms(rows[r]),
                         setup_ms(rows[r]) / setup_ms(rows[0]), setup_ms(rows[0]));
        }
    }
    return 0;
}
