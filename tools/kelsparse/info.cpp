// kelsparse info: the analysis, factorization and rank of A through the solver, and the block
// triangular structure with the factors of each block; --svg draws it. With the distributed engine
// its analysis and factorization are reported (ordering, factor entries, memory of each rank) and
// the block structure is still read with the kernel in this process.
#include "tools/kelsparse/command.hpp"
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

        EngineDecision decision;
        const std::unique_ptr<EngineSession> engine =
            open_engine(report, progress, *session, options.run, a, false, decision);
        analyse_and_factorize(report, progress, *engine, a);
        // The distributed engine reports its own figures (ordering, factors, memory of each rank).
        if (!decision.mumps()) rank_phase(report, progress, *engine);

        progress.begin("block structure (KS30AD, KS30BD in this process)");
        Ks30Arrays factorized = factorize_here(a.matrix, engine->cntl(), engine->icntl());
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
