// Adapter for the whole block-triangular path, called as a client would: KS30AD analyse, KS30BD
// factorize (JOB 1) and refactorize (JOB 2), KS30CD solve (JOB 1, or JOB 3 with refinement).
// Default controls without printing; caller-owned arrays sized from the routines' own estimates
// and enlarged when they ask for more.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/lib/ks30_adapter.hpp"
#include "bench/lib/solvers.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/space_retry.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kMaxAttempts = 8;

class Ks30Solver final : public Ks30Adapter {
public:
    Ks30Solver(std::string name, int solveJob) : Ks30Adapter(std::move(name)), solveJob_(solveJob) {}

    void prepare(const Problem& problem) override;
    bool analyse(const Problem& problem) override;
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;
    std::int64_t factor_entries() const override;

private:
    int INFO(int k) const { return info_[static_cast<std::size_t>(k) - 1]; }
    int m() const { return problem_->m(); }
    int n() const { return problem_->n(); }
    int ne() const { return problem_->entries(); }

    bool succeeded(const std::string& routine) {
        if (INFO(1) >= 0) return true;
        note(routine + " status " + std::to_string(INFO(1)));
        return false;
    }
    // Sets LA to at least `wanted` (and twice the old length); false beyond the integer range.
    bool grow_la(int wanted);
    bool run_factorization(int job, const std::vector<double>& values) override;

    int solveJob_;
    const Problem* problem_ = nullptr;

    int la_ = 0;
    std::vector<double> a_, w_;
    std::vector<int> irn_, jcn_, keep_, iw_;
    std::vector<int> inputRows_, inputCols_;  // the entries in the column order of the problem

    std::vector<double> rhs_, x_, wSolve_;
    std::vector<int> iwSolve_;
};

bool Ks30Solver::grow_la(int wanted) {
    if (la_ > INT_MAX / 2) {
        note("LA beyond the integer range");
        return false;
    }
    la_ = std::max(2 * la_, wanted);
    note("LA grown");
    return true;
}

// The entries in coordinate form, as a client of the routines holds them (KLU is given its
// column form the same way, untimed), and KEEP and IW, which the analysis fills.
void Ks30Solver::prepare(const Problem& problem) {
    problem_ = &problem;
    const tools::ColumnMatrix& columns = problem.columns;
    inputRows_ = columns.rowIndex;
    inputCols_.resize(static_cast<std::size_t>(ne()));
    for (int j = 1; j <= n(); ++j) {
        for (int k = columns.colStart[static_cast<std::size_t>(j) - 1];
             k < columns.colStart[static_cast<std::size_t>(j)]; ++k)
            inputCols_[static_cast<std::size_t>(k) - 1] = j;
    }
    keep_.assign(static_cast<std::size_t>(m()) + 9 * static_cast<std::size_t>(n()) + 7, 0);
    iw_.assign(6 * static_cast<std::size_t>(m()) + 3 * static_cast<std::size_t>(n()), 0);
}

bool Ks30Solver::analyse(const Problem& problem) {
    if (problem_ != &problem) prepare(problem);
    const tools::ColumnMatrix& columns = problem.columns;
    if (la_ == 0) la_ = kInitialLaPerEntry * ne();
    const auto call = [&] {
        const auto la = static_cast<std::size_t>(la_);
        // The input goes into the first NE places; the rest of the arrays is the routine's work
        // space, which a caller does not clear and this adapter does not either (the time of
        // clearing LA places went into the analysis's figure).
        a_.resize(la);
        irn_.resize(la);
        jcn_.resize(la);
        std::copy(columns.values.begin(), columns.values.end(), a_.begin());
        std::copy(inputRows_.begin(), inputRows_.end(), irn_.begin());
        std::copy(inputCols_.begin(), inputCols_.end(), jcn_.begin());
        KS30AD(m(), n(), ne(), 1, la_, a_.data(), irn_.data(), jcn_.data(), keep_.data(), cntl_.data(), icntl_.data(),
               iw_.data(), info_.data(), rinfo_.data());
        return INFO(1);
    };
    const auto grow = [&] { return grow_la(INFO(3)); };
    if (call_growing_space(call, grow, kMaxAttempts).outOfRoom) return false;
    if (!succeeded("KS30AD")) return false;
    // The next analysis gets the space a user would give it, knowing INFO(3): twice what this one
    // needed (with less, the analysis spends its time compressing its file).
    la_ = static_cast<int>(std::clamp<std::int64_t>(2 * std::int64_t{INFO(3)}, la_, INT_MAX));
    // INFO(4) estimates the LA the factorization needs; IRN and JCN keep the analysis as they grow.
    la_ = std::max(la_, INFO(4));
    if (static_cast<std::size_t>(la_) > a_.size()) {
        a_.resize(static_cast<std::size_t>(la_));
        irn_.resize(static_cast<std::size_t>(la_));
        jcn_.resize(static_cast<std::size_t>(la_));
    }
    return true;
}

bool Ks30Solver::run_factorization(int job, const std::vector<double>& values) {
    w_.resize(static_cast<std::size_t>(m()));
    iw_.resize(std::max(iw_.size(), 2 * static_cast<std::size_t>(m()) + 2 * static_cast<std::size_t>(n())));
    const auto call = [&] {
        std::copy(values.begin(), values.end(), a_.begin());
        KS30BD(m(), n(), ne(), job, la_, a_.data(), irn_.data(), jcn_.data(), keep_.data(), cntl_.data(), icntl_.data(),
               w_.data(), iw_.data(), info_.data(), rinfo_.data());
        return INFO(1);
    };
    const auto grow = [&] {
        if (!grow_la(INFO(4))) return false;
        a_.resize(static_cast<std::size_t>(la_));
        irn_.resize(static_cast<std::size_t>(la_));
        jcn_.resize(static_cast<std::size_t>(la_));
        if (job == kJobRefactorize) job = kJobFactorize;  // the stored factors are gone
        return true;
    };
    if (call_growing_space(call, grow, kMaxAttempts).outOfRoom) return false;
    if (!succeeded("KS30BD JOB " + std::to_string(job))) return false;
    if (job == kJobFactorize) {
        set_singular((INFO(1) & status::ks30bd::kRankDeficientFlag) != 0);
        if (singular()) note("rank deficient (INFO(1) has flag 2)");
    }
    return true;
}

bool Ks30Solver::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    const int trans = 0;
    const auto places = static_cast<std::size_t>(std::max(m(), n()));
    // JOB 1 leaves the right-hand side as it is and reads it where the caller keeps it, as a user's
    // program would pass it; JOB >= 2 uses it as work space, so it gets a copy.
    double* b = const_cast<double*>(rhs.data());
    if (solveJob_ >= 2) {
        rhs_.assign(rhs.begin(), rhs.end());
        b = rhs_.data();
    }
    x_.resize(places);
    wSolve_.resize(static_cast<std::size_t>(ks30_solve_work_length(m(), n(), trans, solveJob_)));
    iwSolve_.resize(places);
    info_[0] = 0;
    KS30CD(m(), n(), trans, solveJob_, la_, a_.data(), irn_.data(), keep_.data(), cntl_.data(), icntl_.data(), b,
           x_.data(), error_.data(), wSolve_.data(), iwSolve_.data(), info_.data());
    if (!succeeded("KS30CD JOB " + std::to_string(solveJob_))) return false;
    solution.assign(x_.begin(), x_.begin() + n());
    return true;
}

// Entries of the factors as the peers count them: the triangular blocks and the off-diagonal part
// of the block triangular form as stored, plus the L, U and dense entries of every general block.
std::int64_t Ks30Solver::factor_entries() const {
    Ks30Keep keep(const_cast<int*>(keep_.data()), m(), n());
    const int nb = keep.NB();
    const int factorBase = keep.IPTRO()(n() + 1);                    // first position of the factor storage
    std::int64_t entries = keep.IPTRO()(n() + 1) - keep.IPTRO()(1);  // off-diagonal part
    int lastColumn = 0;
    for (int k = 1; k <= nb; ++k) {
        const int first = lastColumn + 1;
        lastColumn += keep.NBLOCK(k);
        if (keep.MBLOCK(k) < 0) {  // triangular: its entries stay in the stored matrix
            entries += keep.IPTRD()(lastColumn + 1) - keep.IPTRD()(first);
            continue;
        }
        const int start = factorBase + ks30_factor_start(keep, k) - 1;
        const std::int64_t fullRows = irn_[static_cast<std::size_t>(start)];  // the block's IRNF(2)
        const std::int64_t fullColumns = keep.NBLOCK(k) - keep.MBLOCK(k);
        entries += keep.IPTRL()(lastColumn) - 2 + fullRows * fullColumns;
    }
    return entries;
}

}  // namespace

std::unique_ptr<Solver> make_ks30_solver() {
    return std::make_unique<Ks30Solver>("kelsparse", 1);
}

std::unique_ptr<Solver> make_ks30_refined_solver() {
    return std::make_unique<Ks30Solver>("kelsparse-refined", 3);
}

}  // namespace kelsparse::bench
