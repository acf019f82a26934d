// Adapter for the sparse LU kernel, called as a client would: default controls without printing,
// caller-owned arrays sized from the kernel's own estimates and enlarged when it asks for more.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/lib/solvers.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/space_retry.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kInitialLaPerEntry = 5;    // LA = 5 NE at first: room for the fill of the analysis
constexpr int kMaxFactorizeAttempts = 3;

constexpr int job_factorize = 1;
constexpr int job_refactorize = 2;

class Ks20Solver final : public Solver {
public:
    Ks20Solver() {
        ks20_default_controls(cntl_.data(), icntl_.data());
        icntl_[2] = 0;  // ICNTL(3): print level 0, the benchmark prints its own figures
    }

    std::string name() const override { return "kelsparse-ks20"; }
    bool accepts(const Problem&) const override { return true; }

    bool analyse(const Problem& problem) override;
    bool factorize(const std::vector<double>& values) override;
    bool refactorize(const std::vector<double>& values) override;
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;
    std::int64_t factor_entries() const override;

private:
    int info(int k) const { return info_[static_cast<std::size_t>(k) - 1]; }
    int m() const { return problem_->m(); }
    int n() const { return problem_->n(); }
    int ne() const { return problem_->entries(); }

    // False, with a note, when the last kernel call returned an error status.
    bool succeeded(const char* routine) {
        if (info(1) >= 0) return true;
        note(std::string(routine) + " status " + std::to_string(info(1)));
        return false;
    }

    void run_analysis();
    bool grow_la();
    void run_factorization(int job, const std::vector<double>& values);

    const Problem* problem_ = nullptr;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::array<int, kKs20InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};

    // Analysis: A and IRN are overwritten, so each run copies the matrix into them.
    int la_ = 0;
    std::vector<double> a_;
    std::vector<int> irn_, jcn_;
    std::vector<int> colhead_, rowlen_, rowprev_, rownext_, iwAnalyse_;  // M each
    std::vector<int> ifirst_, collen_, colprev_, colnext_;               // N each

    // The pivot sequence: IQ(k) the column at position k, IP the row order of the analysis.
    std::vector<int> iq_, ipAnalysis_, ip_;
    int np_ = 0;

    // Factors.
    int lfact_ = 0;
    std::vector<double> fact_, w_;
    std::vector<int> irnf_, iptrl_, iptru_, iw_;

    // Solve: X and W need max(M, N) places.
    std::vector<double> x_, wSolve_;
};

bool Ks20Solver::analyse(const Problem& problem) {
    problem_ = &problem;
    if (la_ == 0) la_ = std::max(ne(), kInitialLaPerEntry * ne());
    const auto call = [&] {
        run_analysis();
        return info(1);
    };
    if (call_growing_space(call, [&] { return grow_la(); }).outOfRoom) return false;
    if (!succeeded("KS20AD")) return false;
    // The next analysis gets the space a user would give it, knowing INFO(3): twice what this one
    // needed (with less, the analysis spends its time compressing its file).
    la_ = static_cast<int>(std::clamp<std::int64_t>(2 * std::int64_t{info(3)}, la_, INT_MAX));
    ipAnalysis_ = ip_;
    // INFO(4) estimates LFACT; KS20BD needs at least max(M, NE + 2) at entry.
    lfact_ = std::max({info(4), m(), ne() + 2});
    return true;
}

void Ks20Solver::run_analysis() {
    const auto la = static_cast<std::size_t>(la_);
    const auto rows = static_cast<std::size_t>(m());
    const auto cols = static_cast<std::size_t>(n());
    a_.resize(la);
    irn_.resize(la);
    jcn_.resize(la);
    for (auto* work : {&colhead_, &rowlen_, &rowprev_, &rownext_, &iwAnalyse_, &ip_}) work->resize(rows);
    for (auto* work : {&ifirst_, &collen_, &colprev_, &colnext_}) work->resize(cols);
    const tools::ColumnMatrix& columns = problem_->columns;
    std::copy(columns.values.begin(), columns.values.end(), a_.begin());
    std::copy(columns.rowIndex.begin(), columns.rowIndex.end(), irn_.begin());
    iq_.assign(columns.colStart.begin(), columns.colStart.end() - 1);  // IQ(j): start of column j
    KS20AD(m(), n(), ne(), la_, a_.data(), irn_.data(), jcn_.data(), iq_.data(), cntl_.data(), icntl_.data(),
           ip_.data(), np_, colhead_.data(), rowlen_.data(), rowprev_.data(), rownext_.data(), iwAnalyse_.data(),
           ifirst_.data(), collen_.data(), colprev_.data(), colnext_.data(), info_.data(), rinfo_.data());
}

// Doubles LA (at least to the INFO(3) the analysis asked for); false when it cannot grow further.
bool Ks20Solver::grow_la() {
    if (la_ > INT_MAX / 2) {
        note("LA beyond the integer range");
        return false;
    }
    la_ = std::max(2 * la_, info(3));
    note("LA doubled");
    return true;
}

bool Ks20Solver::factorize(const std::vector<double>& values) {
    const auto call = [&] {
        run_factorization(job_factorize, values);
        return info(1);
    };
    const auto grow = [&] {
        if (info(4) <= lfact_) return false;
        // KS20BD went on counting and reports the LFACT that would have sufficed.
        lfact_ = info(4);
        note("LFACT raised to KS20BD's INFO(4)");
        return true;
    };
    call_growing_space(call, grow, kMaxFactorizeAttempts);
    if (!succeeded("KS20BD JOB 1")) return false;
    set_singular(info(1) == status::ks20bd::kRankDeficientFlag);
    if (singular()) note("rank deficient (INFO(1) = 1)");
    return true;
}

bool Ks20Solver::refactorize(const std::vector<double>& values) {
    run_factorization(job_refactorize, values);
    return succeeded("KS20BD JOB 2");
}

void Ks20Solver::run_factorization(int job, const std::vector<double>& values) {
    const auto lfact = static_cast<std::size_t>(lfact_);
    const auto rows = static_cast<std::size_t>(m());
    const auto cols = static_cast<std::size_t>(n());
    fact_.resize(lfact);
    irnf_.resize(lfact);
    iptrl_.resize(cols);
    iptru_.resize(cols);
    w_.resize(rows);
    iw_.resize(rows + 2 * cols);
    // JOB 1 chooses its pivots afresh from the row order of the analysis.
    if (job == job_factorize) ip_ = ipAnalysis_;
    const tools::ColumnMatrix& columns = problem_->columns;
    KS20BD(m(), n(), ne(), job, values.data(), columns.rowIndex.data(), columns.colStart.data(), cntl_.data(),
           icntl_.data(), ip_.data(), iq_.data(), np_, lfact_, fact_.data(), irnf_.data(), iptrl_.data(), iptru_.data(),
           w_.data(), iw_.data(), info_.data(), rinfo_.data());
}

bool Ks20Solver::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    const auto places = static_cast<std::size_t>(std::max(m(), n()));
    x_.resize(places);
    wSolve_.resize(places);
    info_[0] = 0;  // KS20CD writes INFO(1) only on error
    const int trans = 0;
    KS20CD(m(), n(), icntl_.data(), iq_.data(), np_, trans, lfact_, fact_.data(), irnf_.data(), iptrl_.data(),
           iptru_.data(), rhs.data(), x_.data(), wSolve_.data(), info_.data());
    if (!succeeded("KS20CD")) return false;
    solution.assign(x_.begin(), x_.begin() + n());
    return true;
}

// The stored L and U entries (positions 3..IPTRL(N)) plus the dense full part, MF by N - NP.
std::int64_t Ks20Solver::factor_entries() const {
    const std::int64_t stored = iptrl_[static_cast<std::size_t>(n()) - 1] - 2;
    const std::int64_t fullRows = irnf_[1];  // IRNF(2) = MF
    return stored + fullRows * (n() - np_);
}

}  // namespace

std::unique_ptr<Solver> make_ks20_solver() {
    return std::make_unique<Ks20Solver>();
}

}  // namespace kelsparse::bench
