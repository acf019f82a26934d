// kelsparse info: the analysis, factorization and rank of A through the solver, and the block
// triangular structure with the factors of each block.
#include "tools/kelsparse/block_structure.hpp"
#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/ks30_calls.hpp"
#include "tools/kelsparse/run_steps.hpp"

namespace kelsparse::command {

int run_info(const RunOptions& options) {
    Report report("info", options.json, true);
    return run_reported(report, [&] {
        Progress progress(report.json());
        const MatrixInput a = read_matrix(report, progress, options);
        std::unique_ptr<Session> session = open_solver(report, progress, options);

        Ks30Calls calls(*session, progress, a);
        analyse_and_factorize(report, calls, a);
        std::vector<int> rows, cols;
        report.phase(calls.rank(rows, cols));

        progress.begin("block structure (KS30AD, KS30BD in this process)");
        Json blocks = block_structure(a.matrix, calls.cntl.data(), calls.icntl.data());
        progress.end();
        report.section("blocks", std::move(blocks));
    });
}

}  // namespace kelsparse::command
