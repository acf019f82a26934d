#include "bench/lib/measure.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "bench/lib/heap_meter.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kMinRuns = 5;
constexpr int kMaxRuns = 25;             // short phases run more often to steady the median
constexpr double kEnoughTotalMs = 20.0;  // ... until they have taken this long in all
constexpr double kMebibyte = 1024.0 * 1024.0;

// The worse of two residuals; a NaN (a failed solve) is the worst of all.
double worse(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return std::max(a, b);
}

std::string joined(const std::set<std::string>& notes) {
    std::string text;
    for (const std::string& remark : notes) text += (text.empty() ? "" : "; ") + remark;
    return text;
}

Row describe(const Solver& solver, const Problem& problem) {
    Row row;
    row.matrix = problem.name;
    row.solver = solver.name();
    row.m = problem.m();
    row.n = problem.n();
    row.entries = problem.entries();
    row.generated = problem.generated;
    return row;
}

// Solves once more and checks the solution against the matrix that was factorized last.
std::optional<double> residual_of_solve(Solver& solver, const tools::CoordinateMatrix& matrix,
                                        const std::vector<double>& rhs) {
    std::vector<double> solution;
    if (!solver.solve(rhs, solution)) return std::nullopt;
    // Infinite or NaN components would vanish from the norms: such a solution has no residual.
    if (!std::all_of(solution.begin(), solution.end(), [](double v) { return std::isfinite(v); })) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return tools::scaled_residual(matrix, solution, rhs);
}

// Times one phase and takes the peak of the heap in use while it ran, over the heap in use before
// the solver's analysis: the memory the solver holds and works in up to the end of that phase.
struct PhaseProbe {
    std::optional<std::int64_t> baseline = heap_in_use();

    std::optional<double> timed(Row& row, Phase phase, const std::function<bool()>& run) {
        reset_heap_peak();
        row.time(phase) = median_ms(run);
        const std::optional<std::int64_t> peak = heap_peak();
        if (peak && baseline) row.peak(phase) = double(std::max<std::int64_t>(0, *peak - *baseline)) / kMebibyte;
        return row.time(phase);
    }
};

void run_phases(Solver& solver, const Problem& problem, Row& row) {
    solver.prepare(problem);
    PhaseProbe probe;
    if (!probe.timed(row, Phase::analyse, [&] { return solver.analyse(problem); })) return;
    if (!probe.timed(row, Phase::factorize, [&] { return solver.factorize(problem.values()); })) return;
    row.factorEntries = solver.factor_entries();
    row.singular = solver.singular();
    if (solver.can_solve(problem)) {
        std::vector<double> solution;
        probe.timed(row, Phase::solve, [&] { return solver.solve(problem.rhs, solution); });
        row.residual = residual_of_solve(solver, problem.matrix, problem.rhs);
    }
    if (!solver.can_refactorize()) return;
    probe.timed(row, Phase::refactorize, [&] { return solver.refactorize(problem.changedValues()); });
    if (!row.time(Phase::refactorize) || !row.residual) return;
    const std::optional<double> after = residual_of_solve(solver, problem.changed, problem.changedRhs);
    row.residual = after ? worse(*row.residual, *after) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::optional<double> median_ms(const std::function<bool()>& run) {
    std::vector<double> times;
    double total = 0.0;
    // An odd number of runs, so that the median is one of them.
    auto more = [&] {
        const int runs = static_cast<int>(times.size());
        return runs < kMinRuns || (total < kEnoughTotalMs && runs < kMaxRuns) || runs % 2 == 0;
    };
    while (more()) {
        const auto start = std::chrono::steady_clock::now();
        const bool done = run();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        if (!done) return std::nullopt;
        times.push_back(elapsed.count());
        total += elapsed.count();
    }
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

Row measure(Solver& solver, const Problem& problem) {
    Row row = describe(solver, problem);
    if (!solver.accepts(problem)) {
        row.notes = solver.refusal();
        return row;
    }
    run_phases(solver, problem, row);
    if (row.time(Phase::analyse) && !solver.can_solve(problem)) row.notes = "no solve for rectangular matrices";
    const std::string remarks = joined(solver.notes());
    if (!remarks.empty()) row.notes += (row.notes.empty() ? "" : "; ") + remarks;
    return row;
}

}  // namespace kelsparse::bench
