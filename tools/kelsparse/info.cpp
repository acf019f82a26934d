// kelsparse info: the analysis, factorization and rank of A through the solver, and the block
// triangular structure with the factors of each block; --svg draws it. With the distributed engine
// its analysis and factorization are reported (ordering, factor entries, memory of each rank) and
// the block structure is still read with the kernel in this process.
#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/engine_calls.hpp"
#include "tools/kelsparse/ks30_calls.hpp"
#include "tools/kelsparse/run_steps.hpp"
#include "tools/lib/frontend/block_structure.hpp"
#include "tools/lib/frontend/svg_picture.hpp"

namespace kelsparse::command {

int run_info(const InfoOptions& options) {
    Report report("info", options.run.json, true);
    return run_reported(report, [&] {
        Progress progress(report.json());
        const MatrixInput a = read_matrix(report, progress, options.run);
        const std::string svg = absolute_path(options.svg);
        require_writable(svg);
        std::unique_ptr<Session> session = open_solver(report, progress, options.run);

        Ks30Calls native(*session, progress, a, options.run.controls);
        const std::unique_ptr<DistributedEngine> engine =
            open_engine(report, progress, *session, options.run, a, false);
        if (engine) {
            // The distributed engine's figures (ordering, factors, memory of each rank) and its rank.
            EngineCalls distributed(*engine, progress, a);
            analyse_and_factorize(report, distributed, a);
        } else {
            analyse_and_factorize(report, native, a);
            std::vector<int> rows, cols;
            report.phase(native.rank(rows, cols));
        }

        progress.begin("block structure (KS30AD, KS30BD in this process)");
        Ks30Arrays factorized = factorize_here(a.matrix, native.cntl.data(), native.icntl.data());
        Json blocks = block_structure(factorized);
        progress.end();
        report.section("blocks", std::move(blocks));

        if (!svg.empty()) {
            progress.begin("picture " + options.svg);
            Json picture = write_svg_picture(svg, structure_picture(factorized, a.shownName));
            progress.end();
            picture["file"] = options.svg;
            report.section("picture", std::move(picture));
        }
    });
}

}  // namespace kelsparse::command
