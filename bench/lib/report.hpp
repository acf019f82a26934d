// Output of the benchmark: a table for people or CSV for programs, the ratios of our solvers to
// KLU per matrix, and their geometric means per phase.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "bench/lib/measure.hpp"

namespace kelsparse::bench {

// Ratios of one of our solvers to KLU on one matrix; 0 where either has no figure.
struct Comparison {
    std::string matrix;
    std::string solver;
    bool generated = false;
    bool inMeans = false;  // square and non-singular for KLU
    std::array<double, kPhaseCount> time{};
    double factorEntries = 0.0;
    double analyseFactorize = 0.0;  // (analyse + factorize) over KLU's
};

class Report {
public:
    // Rows go to out; in CSV mode the preamble, the ratios and the means go to side, so that out
    // holds nothing but the CSV.
    Report(bool csv, std::ostream& out, std::ostream& side);

    void preamble(const std::string& settings);
    // The rows of one matrix, one per solver, then the ratios of each of ours to KLU.
    void matrix(const std::vector<Row>& rows);
    // Geometric means of the ratios per phase: real square non-singular matrices, generated ones.
    void summary();

private:
    std::ostream& text() { return csv_ ? side_ : out_; }
    void table_header();
    void table_row(const Row& row);
    void csv_row(const Row& row);
    void comparison_line(const Comparison& comparison);
    void means(const std::string& group, bool generated);

    bool csv_;
    std::ostream& out_;
    std::ostream& side_;
    bool headerDone_ = false;
    std::vector<Comparison> comparisons_;
};

}  // namespace kelsparse::bench
