// kelsparse solve: analyse, factorize and solve A x = b (or A^T x = b) through the solver, then
// refactorize with JOB 2 and solve again for each --refactor matrix of the same pattern.
#include <cstdio>
#include <optional>
#include <utility>

#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/run_steps.hpp"
#include "tools/kelsparse/vector_file.hpp"
#include "tools/lib/solution_check.hpp"

namespace kelsparse::command {
namespace {

// The right-hand side for `input`: read from `rhsFile`, else b = A (1, ..., 1) (A^T (1, ..., 1)).
std::vector<double> right_hand_side(const MatrixInput& input, const SolveOptions& options,
                                    const std::vector<double>& fromFile) {
    // A --rhs vector from a file serves every matrix of the run, the refactor matrices included.
    if (!options.rhs.empty()) return fromFile;
    const tools::CoordinateMatrix& a = input.matrix;
    // The ones vector is as long as the multiplied operator has columns. For a 3 x 2 A it has
    // length 2 and b has length 3; with A^T it has length 3 and b has length 2.
    const std::vector<double> ones(static_cast<std::size_t>(options.transposed ? a.m : a.n), 1.0);
    return tools::multiply(a, ones, options.transposed);
}

// One solve with `b`, reported with the true scaled residual of the solution returned.
void solve_and_report(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& input,
                      const SolveOptions& options, const std::vector<double>& b, std::vector<double>& x) {
    SolveResult solved;
    const double seconds =
        timed(progress, "solve (" + engine.method("solve") + " JOB " + std::to_string(options.job) + ")",
              [&] { solved = engine.solve(b.data(), 1, options.transposed, options.job); });
    // The solution is moved out before any throw, so x holds what the last solve returned.
    x = std::move(solved.x);
    Json phase = phase_json(solved.phase, seconds);
    phase["matrix"] = input.shownName;
    phase["transposed"] = options.transposed;
    if (solved.backwardErrors) phase["backward_errors"] = {solved.err[0], solved.err[1]};
    if (solved.forwardError) phase["forward_error_estimate"] = solved.err[2];
    if (!solved.residuals.empty()) phase["scaled_residual"] = solved.residuals[0];
    // The session judges every solution returned: after refinement from the backward error, without
    // it from the scaled residual.
    const bool judged = !solved.phase.failed && solved.solutionReturned;
    // none marks a solution that was returned and judged, yet flagged as not solving the system.
    const bool none = judged && !solved.unsolved.empty();
    if (judged) {
        phase["has_solution"] = !none;
        phase["judged_by"] = solved.judgedByResidual ? "scaled_residual" : "backward_error";
    }
    // The phase is reported before either throw, so a failed or unsolved solve still shows its
    // figures.
    report.phase(std::move(phase));
    require_success(solved.phase, input);
    if (none) {
        const char* a = options.transposed ? "A^T" : "A";
        char figures[200];
        // snprintf cuts the message at the 200-byte buffer rather than overflowing it.
        if (solved.judgedByResidual) {
            std::snprintf(figures, sizeof figures,
                          "the scaled residual ||b - %s x|| / (||%s|| ||x|| + ||b||) = %.2e is far above rounding "
                          "(limit %.2e)",
                          a, a, solved.residuals[0], tools::kNoSolutionScaledResidual);
        } else {
            std::snprintf(figures, sizeof figures,
                          "the backward error after refinement, ERROR(1) = %.2e, is far above rounding (limit %.2e)",
                          solved.err[0], tools::kNoSolutionBackwardError);
        }
        throw CommandError(ErrorKind::NumericalFailure,
                           input.shownName + ": no solution: b is not in the range of " + a + "; " + figures);
    }
}

}  // namespace

int run_solve(const SolveOptions& options) {
    Report report("solve", options.run.json, true);
    return run_reported(report, [&] {
        Progress progress(report.json());
        const MatrixInput a = read_matrix(report, progress, options.run);
        // The right-hand side has one entry per row of the operator: m for A x = b, n for A^T x =
        // b.
        const int rhsLength = options.transposed ? a.matrix.n : a.matrix.m;
        std::vector<double> rhsFromFile;
        if (!options.rhs.empty()) {
            const std::string needed = "A (" + std::to_string(a.matrix.m) + " x " + std::to_string(a.matrix.n) +
                                       ") needs " + std::to_string(rhsLength) +
                                       (options.transposed ? " for A^T x = b" : " for A x = b");
            rhsFromFile = read_vector(options.rhs, rhsLength, needed);
        }
        // Every refactor matrix is read and mapped onto the pattern of A before the solver opens,
        // so a bad file ends the run before any solver work.
        std::vector<std::pair<MatrixInput, std::vector<double>>> refactors;
        for (const std::string& file : options.refactor) {
            progress.begin("read " + file);
            MatrixInput next = load_matrix(file, {});
            std::vector<double> values = values_on_pattern(a, next);
            progress.end();
            refactors.emplace_back(std::move(next), std::move(values));
        }
        const std::string output = absolute_path(options.output);
        // The output is checked up front, under its absolute name, so an unwritable target ends
        // the run before the solve.
        require_writable(output);

        std::unique_ptr<Session> session = open_solver(report, progress, options.run);
        const std::string ones = options.transposed ? "A^T (1, ..., 1)" : "A (1, ..., 1)";
        report.section("system", Json{{"equation", options.transposed ? "A^T x = b" : "A x = b"},
                                      {"rhs", options.rhs.empty() ? ones : options.rhs},
                                      {"job", options.job}});

        EngineDecision decision;
        const std::unique_ptr<EngineSession> engine =
            open_engine(report, progress, *session, options.run, a, options.rank, decision);
        analyse_and_factorize(report, progress, *engine, a);
        std::vector<double> x;
        solve_and_report(report, progress, *engine, a, options, right_hand_side(a, options, rhsFromFile), x);
        // solved tracks the matrix whose solution x holds, so the output is named after the last
        // matrix solved.
        const MatrixInput* solved = &a;

        for (const auto& [next, values] : refactors) {
            refactorize(report, progress, *engine, next, values);
            solve_and_report(report, progress, *engine, next, options, right_hand_side(next, options, rhsFromFile),
                             x);
            solved = &next;
        }
        // The rank is taken after the last factorization, which is the last refactorization when
        // there are refactor matrices.
        if (options.rank) rank_phase(report, progress, *engine);
        if (!output.empty()) {
            write_vector(output, x, "the solution of " + solved->shownName + " from kelsparse solve");
            // The section records the output as given on the command line, while the file itself
            // was written under its absolute name.
            report.section("solution", Json{{"file", options.output}, {"of", solved->shownName}});
        }
    });
}

}  // namespace kelsparse::command
