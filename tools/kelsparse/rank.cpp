// kelsparse rank: the numerical rank of A and the rows and columns that carry it, read from the
// block-triangular factors (KS21ADX).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/run_steps.hpp"

namespace kelsparse::command {
namespace {

// The lists as four sections of indices, one a line, each after a line with its name and length.
void write_rank_lists(const std::string& file, const MatrixInput& input, int rank, const std::vector<int>& rows,
                      const std::vector<int>& cols) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        throw CommandError(ErrorKind::Failure, file + ": cannot open for writing: " + std::strerror(errno));
    }
    std::fprintf(out, "%% kelsparse rank of %s: %d x %d\nrank %d\n", input.shownName.c_str(), input.matrix.m,
                 input.matrix.n, rank);
    // The rows (columns) with a pivot are first in increasing order, the others after them in
    // decreasing order: each section is written in increasing order.
    const auto section = [&](const char* name, const std::vector<int>& list, bool withPivot) {
        const int count = static_cast<int>(list.size());
        const int first = withPivot ? 0 : std::min(rank, count);
        const int last = withPivot ? std::min(rank, count) : count;
        std::fprintf(out, "%s %d\n", name, last - first);
        if (withPivot) {
            for (int k = first; k < last; ++k) std::fprintf(out, "%d\n", list[static_cast<std::size_t>(k)]);
        } else {
            for (int k = last - 1; k >= first; --k) std::fprintf(out, "%d\n", list[static_cast<std::size_t>(k)]);
        }
    };
    section("rows_with_pivot", rows, true);
    section("rows_without_pivot", rows, false);
    section("columns_with_pivot", cols, true);
    section("columns_without_pivot", cols, false);
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) throw CommandError(ErrorKind::Failure, file + ": write failed");
}

}  // namespace

int run_rank(const RankOptions& options) {
    Report report("rank", options.run.json, true);
    return run_reported(report, [&] {
        Progress progress(report.json());
        const MatrixInput a = read_matrix(report, progress, options.run);
        const std::string output = absolute_path(options.output);
        require_writable(output);
        std::unique_ptr<Session> session = open_solver(report, progress, options.run);

        EngineDecision decision;  // the native engine: the section says why
        const std::unique_ptr<EngineSession> engine =
            open_engine(report, progress, *session, options.run, a, true, decision);
        analyse_and_factorize(report, progress, *engine, a);
        const RankResult rank = rank_phase(report, progress, *engine);
        if (!output.empty()) {
            write_rank_lists(output, a, rank.phase.rank, rank.rows, rank.columns);
            report.section("rank_lists", options.output);
        }
    });
}

}  // namespace kelsparse::command
