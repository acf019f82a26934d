// kelsparse-engines: the distributed engine through the server beside UMFPACK on large meshes, where
// a multifrontal engine is meant to serve.
//
//   kelsparse-engines [--csv] [--hosts FILE] [--ordering E] [2d K | 3d K]...
//
// Without sizes: the 2-D convection-diffusion grid of order 160 000 (K = 400) and the 3-D grid of
// order 64 000 (K = 40). Rows: UMFPACK in this process, MUMPS through the server on 1 rank
// ("mumps-server") and on 2 ranks ("mumps-server-2"), with the phases and figures of
// kelsparse-bench (median of at least 5 runs per phase, times in ms), then the analysis and
// factorization together of each MUMPS row over UMFPACK's. As root, OpenMPI needs
// OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the environment. --hosts names
// an OpenMPI hosts file for the ranks after the first (docs/engines.md); --ordering sets ECNTL(1)
// of the analysis (MUMPS's ICNTL(7) plus one; 0, the default, lets the engine choose).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/lib/measure.hpp"
#include "bench/lib/report.hpp"
#include "bench/lib/solvers.hpp"
#include "tools/lib/generators.hpp"

namespace {

using namespace kelsparse::bench;

constexpr const char* kUsage = "usage: kelsparse-engines [--csv] [--hosts FILE] [--ordering E] [2d K | 3d K]...\n";

struct Mesh {
    bool threeD;
    int k;
};

double setup_ms(const Row& row) {
    return row.time(Phase::analyse).value_or(0.0) + row.time(Phase::factorize).value_or(0.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool csv = false;
    std::vector<Mesh> meshes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--csv") {
            csv = true;
        } else if (argument == "--hosts" && i + 1 < argc) {
            set_mumps_hosts_file(argv[++i]);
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
    report.preamble("kelsparse-engines: median of at least 5 runs per phase, times in ms");
    for (const Mesh& mesh : meshes) {
        kelsparse::tools::CoordinateMatrix matrix = mesh.threeD ? kelsparse::tools::convection_diffusion_3d(mesh.k)
                                                                : kelsparse::tools::convection_diffusion_2d(mesh.k);
        const Problem problem = make_problem(std::move(matrix), true);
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
