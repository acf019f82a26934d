// The block-triangular methods of IKelSparse on one matrix, each call timed (with the terminal
// progress line) and described as a phase of the report.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kelsparse/kernel.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/matrix_source.hpp"
#include "tools/kelsparse/progress.hpp"
#include "tools/kelsparse/report.hpp"
#include "tools/kelsparse/solver_calls.hpp"
#include "tools/lib/frontend/session.hpp"

namespace kelsparse::command {

class Ks30Calls final : public SolverCalls {
public:
    // The default controls of the block-triangular routines with the user's `controls` over them;
    // callers may change them before the first call.
    Ks30Calls(Session& session, Progress& progress, const MatrixInput& input, const ControlOptions& controls);

    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};

    // KS30ADX with JOB 1.
    Json analyse() override;
    // KS30BDX with `values` in the entry order of the analysed matrix; `phase` names it in the
    // report ("factorize", "refactorize") and `shownName` the matrix the values come from.
    Json factorize(int job, const std::vector<double>& values, const std::string& phase,
                   const std::string& shownName) override;
    // KS30CDX on a copy of b: the solution (N entries, M with `transposed`) in `x`.
    Json solve(const std::vector<double>& b, bool transposed, int job, std::vector<double>& x) override;
    // KS21ADX: the rank, with the lists of the rows and columns that carry it (first) and of those
    // that do not (after them).
    Json rank(std::vector<int>& rows, std::vector<int>& cols);

    // INFO(1) of the last call.
    int status() const { return info_[0]; }

private:
    Session& session_;
    Progress& progress_;
    const MatrixInput& input_;
    int M_, N_, NE_;
    std::array<int, kKs30InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};
};

}  // namespace kelsparse::command
