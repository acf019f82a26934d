// Runs one solver through every phase on one matrix and keeps its figures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bench/lib/problem.hpp"
#include "bench/lib/solver.hpp"

namespace kelsparse::bench {

// The phases in the order they run and are reported.
enum class Phase { analyse, factorize, refactorize, solve };
constexpr Phase kPhases[] = {Phase::analyse, Phase::factorize, Phase::refactorize, Phase::solve};
constexpr int kPhaseCount = 4;

// One row of the result: an absent figure is a phase the solver could not do or that failed.
struct Row {
    std::string matrix;
    std::string solver;
    int m = 0;
    int n = 0;
    int entries = 0;
    bool generated = false;
    std::optional<double> ms[kPhaseCount];  // median time of each phase, in milliseconds
    // Peak of the heap in use while the phase ran, over the heap in use before the analysis, in MiB:
    // the memory the solver holds and works in up to the end of that phase (bench/lib/heap_meter.hpp).
    std::optional<double> peakMb[kPhaseCount];
    std::optional<std::int64_t> factorEntries;
    std::optional<double> residual;  // the worse of the solves after factorize and after refactorize
    bool singular = false;
    std::string notes;

    const std::optional<double>& time(Phase phase) const { return ms[static_cast<int>(phase)]; }
    std::optional<double>& time(Phase phase) { return ms[static_cast<int>(phase)]; }
    const std::optional<double>& peak(Phase phase) const { return peakMb[static_cast<int>(phase)]; }
    std::optional<double>& peak(Phase phase) { return peakMb[static_cast<int>(phase)]; }
};

// Median wall-clock time of run() in milliseconds over at least five runs (more for very short
// runs); nothing when a run fails.
std::optional<double> median_ms(const std::function<bool()>& run);

// Analyse, factorize, solve, refactorize with the changed values and solve again, each phase
// timed on its own; the residual is ||b - A x||inf / (||A||inf ||x||inf + ||b||inf).
Row measure(Solver& solver, const Problem& problem);

}  // namespace kelsparse::bench
