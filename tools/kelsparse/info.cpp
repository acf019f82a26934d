// kelsparse info: the analysis, factorization and rank of A through the solver, and the block
// triangular structure with the factors of each block; --svg draws it.
#include "tools/kelsparse/command.hpp"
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

        Ks30Calls calls(*session, progress, a, options.run.controls);
        analyse_and_factorize(report, calls, a);
        std::vector<int> rows, cols;
        report.phase(calls.rank(rows, cols));

        progress.begin("block structure (KS30AD, KS30BD in this process)");
        Ks30Arrays factorized = factorize_here(a.matrix, calls.cntl.data(), calls.icntl.data());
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
