/*
 * Runs the block-triangular routines of a Session as the phases of a report. The constructor fills
 * cntl and icntl with the defaults and three user settings. analyse, factorize and solve each
 * clear the shared INFO array (and, except solve, RINFO), run the routine inside timed, and build
 * a phase with phase_head. Named fields read from INFO and RINFO are added only when INFO(1) is
 * not negative. status() reads INFO(1) of whichever call ran last. rank is separate: it calls
 * KS21ADX and splits its row and column lists at the rank.
 */
#include "tools/kelsparse/ks30_calls.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

#include "tools/lib/frontend/status_text.hpp"

namespace kelsparse::command {
namespace {

// The fields every phase starts with: what ran, how it ended and how long it took.
Json phase_head(const std::string& phase, const char* method, int job, Ks30Routine routine, const int* INFO, int N,
                double seconds) {
    Json head;
    head["phase"] = phase;
    head["method"] = method;
    head["job"] = job;
    head["status"] = INFO[0];
    head["status_text"] = ks30_status_text(routine, INFO, N);
    head["seconds"] = seconds;
    return head;
}

}  // namespace

Ks30Calls::Ks30Calls(Session& session, Progress& progress, const MatrixInput& input, const ControlOptions& controls)
    : session_(session),
      progress_(progress),
      input_(input),
      M_(input.matrix.m),
      N_(input.matrix.n),
      NE_(input.matrix.entries()) {
    ks30_default_controls(cntl.data(), icntl.data());
    // The arrays are 0-based, so index 1 is CNTL(2), index 3 CNTL(4) and index 6 ICNTL(7);
    // ICNTL(7) is 0 for one-block and 1 for an error.
    cntl[1] = controls.pivotThreshold;               // CNTL(2)
    cntl[3] = controls.zeroTolerance;                // CNTL(4)
    icntl[6] = controls.singularAsOneBlock ? 0 : 1;  // ICNTL(7)
}

Json Ks30Calls::analyse() {
    // Cleared so that entries a failing call does not set read zero instead of the previous
    // phase's values.
    info_.fill(0);
    rinfo_.fill(0.0);
    const double seconds = command::timed(progress_, "analyse (KS30ADX)", [&] {
        session_.analyse(input_.matrix, cntl.data(), icntl.data(), info_.data(), rinfo_.data());
    });
    Json phase = phase_head("analyse", "KS30ADX", 1, Ks30Routine::Analyse, info_.data(), N_, seconds);
    if (info_[0] >= 0) {
        phase["structural_rank"] = info_[9];
        phase["estimated_rank"] = info_[4];
        // The triangular part is what INFO(8) leaves of the columns: N = 1000 with INFO(8) = 600
        // gives 400.
        phase["triangular_columns"] = N_ - info_[7];
        phase["nontriangular_columns"] = info_[7];
        phase["nontriangular_entries"] = info_[8];
        phase["largest_block_rows"] = info_[6];
        phase["duplicates"] = info_[10];
        phase["out_of_range"] = info_[11];
        phase["estimated_storage"] = info_[3];
        phase["operations"] = rinfo_[0];
    }
    // The raw arrays are reported for every status, so an error still shows them.
    phase["info"] = info_;
    phase["rinfo"] = rinfo_;
    return phase;
}

Json Ks30Calls::factorize(int job, const std::vector<double>& values, const std::string& phaseName,
                          const std::string& shownName) {
    info_.fill(0);
    rinfo_.fill(0.0);
    const double seconds = command::timed(progress_, phaseName + " (KS30BDX JOB " + std::to_string(job) + ")", [&] {
        session_.factorize(input_.matrix, job, values.data(), cntl.data(), icntl.data(), info_.data(), rinfo_.data());
    });
    Json phase = phase_head(phaseName, "KS30BDX", job, Ks30Routine::Factorize, info_.data(), N_, seconds);
    phase["matrix"] = shownName;
    if (info_[0] >= 0) {
        phase["rank"] = info_[4];
        phase["storage"] = info_[3];
        // Storage over entries: INFO(4) = 50000 with NE = 10000 gives 5.0.
        phase["storage_per_entry"] = static_cast<double>(info_[3]) / NE_;
        phase["dropped"] = info_[5];
        phase["operations"] = rinfo_[0];
    }
    phase["info"] = info_;
    phase["rinfo"] = rinfo_;
    return phase;
}

Json Ks30Calls::solve(const std::vector<double>& b, bool transposed, int job, std::vector<double>& x) {
    // The three error figures start at zero; only those the JOB and status allow are reported.
    std::array<double, 3> error{};
    info_.fill(0);
    // The solution of A^T x = b has M entries, that of A x = b has N.
    x.assign(static_cast<std::size_t>(transposed ? M_ : N_), 0.0);
    const double seconds = command::timed(progress_, "solve (KS30CDX JOB " + std::to_string(job) + ")", [&] {
        session_.solve(input_.matrix, b.data(), transposed, job, cntl.data(), icntl.data(), error, info_.data(),
                       x.data());
    });
    Json phase = phase_head("solve", "KS30CDX", job, Ks30Routine::Solve, info_.data(), N_, seconds);
    phase["transposed"] = transposed;
    // The errors of the solution returned: also after a refinement that did not converge.
    const bool solutionReturned = info_[0] >= 0 || info_[0] == -8 || info_[0] == -9;
    if (solutionReturned && job >= 2) phase["backward_errors"] = {error[0], error[1]};
    // The estimate is made for square matrices only.
    if (solutionReturned && job == 4 && info_[0] != -8 && M_ == N_) phase["forward_error_estimate"] = error[2];
    phase["info"] = info_;
    return phase;
}

Json Ks30Calls::rank(std::vector<int>& rows, std::vector<int>& cols) {
    int rank = 0;
    const double seconds =
        command::timed(progress_, "rank (KS21ADX)", [&] { rank = session_.rank(input_.matrix, rows, cols); });
    Json phase;
    phase["phase"] = "rank";
    phase["method"] = "KS21ADX";
    phase["seconds"] = seconds;
    phase["rank"] = rank;
    phase["rows"] = M_;
    phase["columns"] = N_;
    // The lists hold the rows (columns) with a pivot first, in increasing order; those without
    // follow in decreasing order, and are reported in increasing order.
    Json rowsWithout = Json::array(), colsWithout = Json::array();
    // Walks from the last position down to the rank, clamped at 0: with M = 5 and rank 3 it takes
    // rows[4] then rows[3], reversing their decreasing order; a negative rank lists every row.
    for (int k = M_ - 1; k >= std::max(rank, 0); --k) rowsWithout.push_back(rows[static_cast<std::size_t>(k)]);
    for (int k = N_ - 1; k >= std::max(rank, 0); --k) colsWithout.push_back(cols[static_cast<std::size_t>(k)]);
    phase["rows_without_pivot"] = std::move(rowsWithout);
    phase["columns_without_pivot"] = std::move(colsWithout);
    return phase;
}

}  // namespace kelsparse::command
