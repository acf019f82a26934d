/*
 * Writes the benchmark rows either as a fixed-width table or as CSV. For each matrix it compares
 * every row whose solver name starts with "kelsparse" against the "klu" row. Comparisons that
 * qualify for the means accumulate in comparisons_, and summary() later reduces them to per-solver
 * geometric means, split into real and generated matrices. text() routes the prose to the side
 * stream in CSV mode, so that out holds only CSV.
 */
#include "bench/lib/report.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>

namespace kelsparse::bench {
namespace {

// Only the row whose solver name is exactly this is the reference; a matrix without such a row
// gets no ratios.
constexpr const char* kReference = "klu";
constexpr const char* kOursPrefix = "kelsparse";  // every adapter of ours has a name starting so
constexpr const char* kCsvHeader =
    "matrix,solver,n,entries,analyse_ms,factorize_ms,refactorize_ms,solve_ms,factor_entries,residual,"
    "analyse_peak_mib,factorize_peak_mib,refactorize_peak_mib,solve_peak_mib";
constexpr const char* kPhaseNames[kPhaseCount] = {"analyse", "factorize", "refactorize", "solve"};

// Column widths of the table: matrix, solver, n, entries, each phase, factors, residual.
constexpr int kMatrixWidth = 24;
constexpr int kSolverWidth = 18;
constexpr int kOrderWidth = 10;
constexpr int kEntriesWidth = 9;
constexpr int kFigureWidth = 12;
constexpr int kPeakWidth = 26;

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Text at least `width` long is returned uncut, so a long name pushes later columns right. With
// left set, the fill goes after the text: "n" in width 10 becomes nine spaces then "n".
std::string padded(const std::string& text, int width, bool left = false) {
    const auto size = static_cast<int>(text.size());
    if (size >= width) return text;
    const std::string fill(static_cast<std::size_t>(width - size), ' ');
    return left ? text + fill : fill + text;
}

// n for a square matrix, MxN otherwise.
std::string order(const Row& row) {
    // A 3 by 5 matrix gives "3x5".
    return row.m == row.n ? std::to_string(row.n) : std::to_string(row.m) + "x" + std::to_string(row.n);
}

std::string time_text(const std::optional<double>& ms, const char* pattern) {
    return ms ? format(pattern, *ms) : "";
}
std::string residual_text(const Row& row) {
    return row.residual ? format("%.2e", *row.residual) : "";
}
std::string entries_text(const Row& row) {
    return row.factorEntries ? std::to_string(*row.factorEntries) : "";
}
// Peak resident sizes of the four phases in MiB, "a/f/r/s"; "-" for a phase without a figure.
std::string peaks_text(const Row& row) {
    std::string text;
    // A slash goes before every phase but the first; figures for analyse and factorize only give
    // "12.3/40.0/-/-".
    for (Phase phase : kPhases) {
        if (phase != Phase::analyse) text += '/';
        text += row.peak(phase) ? format("%.1f", *row.peak(phase)) : "-";
    }
    return text;
}
std::string ratio_text(double ratio) {
    // A ratio of 0 marks a missing figure (see ratio()) and prints as "-".
    return ratio > 0.0 ? format("%.2fx", ratio) : "-";
}

const Row* find(const std::vector<Row>& rows, const std::string& solver) {
    for (const Row& row : rows) {
        if (row.solver == solver) return &row;
    }
    return nullptr;
}

bool is_ours(const Row& row) {
    // Searching from position 0 backwards only tests whether the name begins with the prefix.
    return row.solver.rfind(kOursPrefix, 0) == 0;
}

double ratio(const std::optional<double>& ours, const std::optional<double>& reference) {
    // Gives 0 when either figure is missing or the reference is zero, so no division by zero
    // occurs; 3.0 ms over 2.0 ms gives 1.5.
    return ours && reference && *reference > 0.0 ? *ours / *reference : 0.0;
}

std::optional<double> as_real(const std::optional<std::int64_t>& count) {
    return count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt;
}

Comparison compare(const Row& ours, const Row& klu) {
    Comparison comparison{ours.matrix, ours.solver, ours.generated, false, {}, 0.0};
    // Only square matrices that KLU factorized as non-singular count toward the means; the others
    // still get a printed line.
    comparison.inMeans = klu.m == klu.n && klu.time(Phase::factorize) && !klu.singular;
    for (Phase phase : kPhases)
        comparison.time[static_cast<std::size_t>(phase)] = ratio(ours.time(phase), klu.time(phase));
    comparison.factorEntries = ratio(as_real(ours.factorEntries), as_real(klu.factorEntries));
    const auto first_two = [](const Row& row) -> std::optional<double> {
        // Both phases are needed, otherwise there is no figure and the ratio becomes 0; ours 1 + 4
        // against KLU 2 + 3 gives 1.0.
        if (!row.time(Phase::analyse) || !row.time(Phase::factorize)) return std::nullopt;
        return *row.time(Phase::analyse) + *row.time(Phase::factorize);
    };
    comparison.analyseFactorize = ratio(first_two(ours), first_two(klu));
    return comparison;
}

}  // namespace

Report::Report(bool csv, std::ostream& out, std::ostream& side) : csv_(csv), out_(out), side_(side) {}

void Report::preamble(const std::string& settings) {
    text() << settings << '\n';
    // The CSV header is written only here, so preamble() must come before the first matrix().
    if (csv_) out_ << kCsvHeader << '\n';
}

void Report::matrix(const std::vector<Row>& rows) {
    if (!csv_ && !headerDone_) table_header();
    headerDone_ = true;
    for (const Row& row : rows) csv_ ? csv_row(row) : table_row(row);
    const Row* klu = find(rows, kReference);
    // No comparisons are made when the KLU row is absent or has no analyse time.
    if (klu == nullptr || !klu->time(Phase::analyse)) return;  // KLU does not take this matrix
    for (const Row& row : rows) {
        if (!is_ours(row)) continue;
        const Comparison comparison = compare(row, *klu);
        comparison_line(comparison);
        // Comparisons outside the means are printed but not kept.
        if (comparison.inMeans) comparisons_.push_back(comparison);
    }
    out_.flush();
}

void Report::table_header() {
    out_ << padded("matrix", kMatrixWidth, true) << padded("solver", kSolverWidth, true) << padded("n", kOrderWidth)
         << padded("entries", kEntriesWidth);
    for (const char* phase : kPhaseNames) out_ << padded(phase, kFigureWidth);
    out_ << padded("factors", kFigureWidth) << padded("residual", kFigureWidth)
         << padded("peak MiB a/f/r/s", kPeakWidth) << "  notes\n";
}

void Report::table_row(const Row& row) {
    out_ << padded(row.matrix, kMatrixWidth, true) << padded(row.solver, kSolverWidth, true)
         << padded(order(row), kOrderWidth) << padded(std::to_string(row.entries), kEntriesWidth);
    for (Phase phase : kPhases) out_ << padded(time_text(row.time(phase), "%.3f"), kFigureWidth);
    out_ << padded(entries_text(row), kFigureWidth) << padded(residual_text(row), kFigureWidth)
         << padded(peaks_text(row), kPeakWidth) << (row.notes.empty() ? "" : "  " + row.notes) << '\n';
}

void Report::csv_row(const Row& row) {
    out_ << row.matrix << ',' << row.solver << ',' << order(row) << ',' << row.entries;
    for (Phase phase : kPhases) out_ << ',' << time_text(row.time(phase), "%.4f");
    out_ << ',' << entries_text(row) << ',' << residual_text(row);
    for (Phase phase : kPhases) out_ << ',' << time_text(row.peak(phase), "%.1f");
    out_ << '\n';
}

void Report::comparison_line(const Comparison& comparison) {
    const char* excluded = comparison.inMeans ? "" : "  (not in the means)";
    if (csv_) {
        // The analyse+factorize ratio is left out of these lines and only enters the means.
        side_ << comparison.matrix << ": " << comparison.solver << "/klu";
        for (int p = 0; p < kPhaseCount; ++p) {
            side_ << ' ' << kPhaseNames[p] << ' ' << ratio_text(comparison.time[static_cast<std::size_t>(p)]);
        }
        side_ << " factors " << ratio_text(comparison.factorEntries) << excluded << '\n';
        return;
    }
    out_ << padded("", kMatrixWidth)
         << padded(comparison.solver + "/klu", kSolverWidth + kOrderWidth + kEntriesWidth, true);
    for (double phaseRatio : comparison.time) out_ << padded(ratio_text(phaseRatio), kFigureWidth);
    out_ << padded(ratio_text(comparison.factorEntries), kFigureWidth) << excluded << '\n';
}

void Report::summary() {
    text() << "\nGeometric means of the ratios to KLU (below 1: faster than KLU) over the square matrices that "
              "KLU factorizes as non-singular; (count):\n";
    means("real matrices", false);
    means("generated matrices", true);
}

void Report::means(const std::string& group, bool generated) {
    struct LogMean {
        double sum = 0.0;
        int count = 0;
    };
    // The four phases, then analyse + factorize together, then the factor entries.
    constexpr std::size_t kFigures = kPhaseCount + 2;
    static const char* const kFigureNames[kFigures] = {kPhaseNames[0], kPhaseNames[1],      kPhaseNames[2],
                                                       kPhaseNames[3], "analyse+factorize", "factors"};
    std::map<std::string, std::array<LogMean, kFigures>> bySolver;
    for (const Comparison& comparison : comparisons_) {
        if (comparison.generated != generated) continue;
        std::array<LogMean, kFigures>& figures = bySolver[comparison.solver];
        std::array<double, kFigures> ratios{};
        std::copy(comparison.time.begin(), comparison.time.end(), ratios.begin());
        ratios[kPhaseCount] = comparison.analyseFactorize;
        ratios[kPhaseCount + 1] = comparison.factorEntries;
        for (std::size_t p = 0; p < kFigures; ++p) {
            // Zero ratios are missing figures and are skipped, so each figure keeps its own count
            // and the counts of one solver can differ.
            if (ratios[p] <= 0.0) continue;
            // The mean is exp of the mean of the logs; ratios 0.5 and 2.0 give logs summing to 0,
            // hence 1.00x.
            figures[p].sum += std::log(ratios[p]);
            figures[p].count += 1;
        }
    }
    if (bySolver.empty()) text() << "  " << group << ": none\n";
    // The map lists the solvers in name order.
    for (const auto& [solver, figures] : bySolver) {
        text() << "  " << padded(group, 20, true) << padded(solver + "/klu", 24, true);
        for (std::size_t p = 0; p < figures.size(); ++p) {
            const LogMean& mean = figures[p];
            text() << "  " << kFigureNames[p] << ' '
                   << (mean.count > 0 ? ratio_text(std::exp(mean.sum / mean.count)) : "-") << " (" << mean.count << ')';
        }
        text() << '\n';
    }
}

}  // namespace kelsparse::bench
