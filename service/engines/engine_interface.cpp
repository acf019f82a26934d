// IKelSparseEngine: the choice of the engine and the phases, each served by the chosen engine.
#include "service/engines/engine_interface.hpp"

#include <algorithm>
#include <limits>

#include "service/workspace/space_requests.hpp"

namespace kelsparse::service {
namespace {

// Used by EngineAnalyse when ECNTL(2) is 0 or negative; the stored count is then passed to every
// later solve of either engine as the most steps of refinement.
constexpr int kDefaultRefinementSteps = 10;
// Used when ECNTL(3) is 0 or negative; only the distributed factorization receives it, and the
// native engine ignores it.
constexpr int kDefaultExtraMemoryPercent = 30;
// INFO(1) the native analysis never returns: still there afterwards, the kernel was not called
// because the object had not been configured.
constexpr int kNotCalled = std::numeric_limits<int>::min();

// Whether the native status means the factors can be used (warnings included).
bool usable(int status) {
    // Zero and positive warnings both count, so nativeFactorize checks rank deficiency only on
    // factors the kernel left usable.
    return status >= 0;
}

// Maps a native INFO(1) to the engine outcome: code -3 with detail 7 becomes {kEngineFailed, -3,
// 7}, while warning 2 becomes {0, 2, 0}, dropping any detail.
EngineOutcome nativeOutcome(int code, int detail) {
    if (code < 0) return {kEngineFailed, code, detail};
    return {0, code, 0};
}

}  // namespace

// Clears all kEngineInfoLength entries first, so entries past the fifth are always 0; the ranks
// are 1 for the native engine and also when the distributed kind is chosen but no engine object
// exists.
void EngineInterface::report(const EngineOutcome& outcome, int* EINFO) const {
    std::fill(EINFO, EINFO + kEngineInfoLength, 0);
    EINFO[0] = outcome.status;
    EINFO[1] = outcome.code;
    EINFO[2] = outcome.detail;
    EINFO[3] = kind_;
    EINFO[4] = distributed() && engine_ != nullptr ? engine_->ranks() : 1;
}

// Every call forgets the current matrix before checking anything, so even a rejected choice
// requires a new analysis; a rejected call keeps the former kind and engine object.
HRESULT EngineInterface::SelectEngine(int KIND, int RANKS, std::string_view HOSTS, int* EINFO) {
    stage_ = Stage::None;
    order_ = 0;
    entries_ = 0;
    const bool known = KIND == kEngineNative || KIND == kEngineMumps;
    if (!known || RANKS < 1 || RANKS > kEngineMostRanks || (KIND == kEngineNative && RANKS != 1)) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    if (KIND == kEngineNative) {
        engine_.reset();  // ends the job of the distributed engine
        kind_ = kEngineNative;
        report({}, EINFO);
        return S_OK;
    }
    kind_ = kEngineMumps;
    // The engine object survives later selections of the distributed kind, and only the first one
    // makes it; start then ends the job before.
    if (engine_ == nullptr) engine_ = make_distributed_engine();
    // kind_ stays distributed here, so later phases report kEngineUnavailable or kEngineNoAnalysis
    // until a selection succeeds.
    if (engine_ == nullptr) {
        report({kEngineUnavailable, 0, 0}, EINFO);
        return S_OK;
    }
    report(engine_->start(RANKS, std::string(HOSTS)), EINFO);
    return S_OK;
}

HRESULT EngineInterface::EngineAnalyse(int M, int N, int NE, const double* A, const int* IRN, const int* JCN,
                                       const int* ECNTL, int* EINFO) {
    stage_ = Stage::None;
    // ECNTL must hold at least three entries; ECNTL(1) is checked against the range of orderings
    // but only the distributed engine receives it.
    if (M != N || N < 1 || NE < 1 || ECNTL[0] < kOrderingChosen || ECNTL[0] > kOrderingEngineChoice) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    refinementSteps_ = ECNTL[1] > 0 ? ECNTL[1] : kDefaultRefinementSteps;
    extraMemoryPercent_ = ECNTL[2] > 0 ? ECNTL[2] : kDefaultExtraMemoryPercent;
    EngineOutcome outcome;
    if (distributed()) {
        if (engine_ == nullptr) {
            report({kEngineUnavailable, 0, 0}, EINFO);
            return S_OK;
        }
        outcome = engine_->analyse(N, NE, IRN, JCN, A, ECNTL[0]);
    } else {
        outcome = nativeAnalyse(N, NE, A, IRN, JCN);
    }
    last_ = outcome;
    // On failure the stage stays None, but order_ and entries_ keep their earlier values, which
    // EngineStatistics still reports.
    if (outcome.status >= 0) {
        stage_ = Stage::Analysed;
        order_ = N;
        entries_ = NE;
    }
    report(outcome, EINFO);
    return S_OK;
}

HRESULT EngineInterface::EngineFactorize(int JOB, int NE, const double* A, int* EINFO) {
    // NE is compared with the analysed entries only when an analysis is current; without one the
    // call falls through to kEngineNoAnalysis.
    if ((JOB != 1 && JOB != 2) || (stage_ != Stage::None && NE != entries_)) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    if (stage_ == Stage::None || (distributed() && engine_ == nullptr)) {
        report({kEngineNoAnalysis, 0, 0}, EINFO);
        return S_OK;
    }
    // A refactorization of the distributed engine keeps its analysis: the factorization is the same call.
    const EngineOutcome outcome = distributed() ? engine_->factorize(A, extraMemoryPercent_)
                                                : nativeFactorize(stage_ == Stage::Factorized ? JOB : 1, A);
    last_ = outcome;
    // A job-ending failure loses the analysis along with the job, other failures keep it so a
    // factorization can be retried, and success enables solves.
    stage_ = outcome.status >= 0 ? Stage::Factorized : ends_job(outcome.status) ? Stage::None : Stage::Analysed;
    report(outcome, EINFO);
    return S_OK;
}

HRESULT EngineInterface::EngineSolve(int N, int TRANS, int NRHS, int JOB, const double* RHS, double* X, double* ERR,
                                     int* EINFO) {
    // Before any analysis order_ is 0, so every positive N is rejected here; only bit 0 of TRANS
    // is used: 3 solves transposed, 2 does not.
    if (N != order_ || NRHS < 1 || JOB < 1 || JOB > 4 || TRANS < 0) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    if (stage_ != Stage::Factorized || (distributed() && engine_ == nullptr)) {
        report({kEngineNoAnalysis, 0, 0}, EINFO);
        return S_OK;
    }
    // The product is widened so that a large NRHS cannot overflow int before the three error
    // entries of each right-hand side are cleared.
    std::fill(ERR, ERR + 3 * static_cast<std::int64_t>(NRHS), 0.0);
    const bool transposed = (TRANS & 1) != 0;
    const EngineOutcome outcome = distributed() ? engine_->solve(transposed, NRHS, JOB, refinementSteps_, RHS, X, ERR)
                                                : nativeSolve(transposed, NRHS, JOB, refinementSteps_, RHS, X, ERR);
    // Only a job-ending status drops the factors; other solve failures leave them in place for
    // another solve.
    if (ends_job(outcome.status)) stage_ = Stage::None;
    report(outcome, EINFO);
    return S_OK;
}

HRESULT EngineInterface::EngineRank(int N, int* RANK, int* NULLS, int* EINFO) {
    if (N != order_) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    if (stage_ != Stage::Factorized) {
        report({kEngineNoAnalysis, 0, 0}, EINFO);
        return S_OK;
    }
    std::vector<int> nulls;
    if (distributed()) {
        nulls = engine_->nullPivots();
    } else {
        std::vector<int> rows(static_cast<std::size_t>(N)), columns(static_cast<std::size_t>(N));
        int rank = 0;
        // The native engine returns the rank and a column order; the columns in positions past the
        // rank are the null pivots, gathered from the last: with N = 5 and rank 3 the list is
        // columns[4], then columns[3].
        solver_.KS21ADX(N, N, &rank, rows.data(), columns.data());
        for (int position = N; position > rank; --position) nulls.push_back(columns[position - 1]);
    }
    *RANK = N - static_cast<int>(nulls.size());
    // NULLS needs room for N minus RANK entries; the native list comes in that backward order, not
    // sorted.
    std::copy(nulls.begin(), nulls.end(), NULLS);
    report({}, EINFO);
    return S_OK;
}

HRESULT EngineInterface::EngineStatistics(int NRANKS, std::int64_t* ESTAT, double* RSTAT, std::int64_t* MEMORY,
                                          int* EINFO) {
    // NRANKS of 0 is allowed and leaves MEMORY untouched.
    if (NRANKS < 0 || NRANKS > kEngineMostRanks) {
        report({kEngineBadArgument, 0, 0}, EINFO);
        return S_OK;
    }
    std::fill(ESTAT, ESTAT + kEngineStatisticsLength, 0);
    std::fill(RSTAT, RSTAT + kEngineRealStatisticsLength, 0.0);
    std::fill(MEMORY, MEMORY + NRANKS, 0);
    ESTAT[0] = kind_;
    ESTAT[2] = order_;
    ESTAT[3] = entries_;
    // A distributed choice without an engine object also takes the native branch below.
    if (distributed() && engine_ != nullptr) {
        const EngineFigures figures = engine_->figures();
        ESTAT[1] = engine_->ranks();
        ESTAT[4] = figures.factorEntries;
        ESTAT[5] = figures.estimatedFactorEntries;
        ESTAT[6] = figures.ordering;
        ESTAT[7] = figures.nullPivots;
        ESTAT[8] = figures.delayedPivots;
        std::int64_t total = 0, largest = 0;
        // The total and the largest cover every rank, while MEMORY receives only the first NRANKS
        // of them.
        for (std::size_t rank = 0; rank < figures.memoryPerRank.size(); ++rank) {
            total += figures.memoryPerRank[rank];
            largest = std::max(largest, figures.memoryPerRank[rank]);
            if (rank < static_cast<std::size_t>(NRANKS)) MEMORY[rank] = figures.memoryPerRank[rank];
        }
        ESTAT[9] = largest;
        ESTAT[10] = total;
        ESTAT[11] = figures.lastCode;
        RSTAT[0] = figures.operations;
        RSTAT[1] = figures.estimatedOperations;
    } else {
        ESTAT[1] = 1;
        ESTAT[4] = nativeFactorEntries_;
        ESTAT[5] = nativeEstimate_;
        // Null pivots are the order less INFO(5) of the last factorization, clamped at 0; the same
        // INFO(5) decides rank deficiency in nativeFactorize.
        ESTAT[7] = stage_ == Stage::Factorized ? std::max(0, order_ - info_[4]) : 0;
        ESTAT[11] = last_.code;
        RSTAT[0] = rinfo_[0];
    }
    report({}, EINFO);
    return S_OK;
}

EngineOutcome EngineInterface::nativeAnalyse(int N, int NE, const double* A, const int* IRN, const int* JCN) {
    // Controls are reset on each analysis, so the native engine takes no client CNTL or ICNTL.
    ks30_default_controls(cntl_.data(), icntl_.data());
    icntl_[2] = 0;   // print level: nothing
    icntl_[10] = 1;  // a refactorization may choose pivots afresh where the old ones fail
    const int analysisLA = analysis_space(NE);
    // info_[0] is preset so that an untouched value shows the kernel refused for lack of
    // configuration; one SetConfig with an empty directory then reserves and the analysis runs
    // once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        info_.fill(0);
        info_[0] = kNotCalled;
        solver_.KS30ADX(N, N, NE, 1, analysisLA, A, IRN, JCN, nullptr, cntl_.data(), icntl_.data(), nullptr,
                        info_.data(), rinfo_.data());
        if (info_[0] != kNotCalled) break;
        // Not configured yet: reserve with the stored fractions, keeping the working directory.
        solver_.SetConfig("", 0.0, 0.0, 0);
    }
    // A second refusal means reserving did not help.
    if (info_[0] == kNotCalled) return {kEngineFailed, kStatusWorkspaceUnavailable, 0};
    // The factorization's LA is derived from NE, the analysis LA and INFO(4), and is set only
    // after a successful analysis that yields a positive value.
    if (const int factorLA = factorization_space(NE, analysisLA, info_[3]); info_[0] >= 0 && factorLA > 0) {
        solver_.SetConfig("", 0.0, 0.0, factorLA);  // the factorization's space, in the same directory
    }
    // With INFO(4) = 1500 and NE = 1000 the estimate is 500; it is clamped at 0.
    nativeEstimate_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(info_[3]) - NE);
    return nativeOutcome(info_[0], info_[0] < 0 ? info_[1] : 0);
}

EngineOutcome EngineInterface::nativeFactorize(int JOB, const double* A) {
    info_.fill(0);
    solver_.KS30BDX(order_, order_, entries_, JOB, A, cntl_.data(), icntl_.data(), info_.data(), rinfo_.data());
    // Counts entries beyond the original ones, as the estimate does.
    nativeFactorEntries_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(info_[3]) - entries_);
    EngineOutcome outcome = nativeOutcome(info_[0], info_[0] < 0 ? info_[1] : 0);
    // The kernel's code is kept while the status marks the missing rank.
    if (usable(info_[0]) && info_[4] < order_) outcome.status = kEngineRankDeficient;
    return outcome;
}

EngineOutcome EngineInterface::nativeSolve(bool transposed, int NRHS, int JOB, int steps, const double* RHS, double* X,
                                           double* ERR) {
    // Working on copies keeps the refinement count out of the stored controls used by later
    // analyses and factorizations.
    std::array<double, kCntlLength> cntl = cntl_;
    std::array<int, kIcntlLength> icntl = icntl_;
    icntl[8] = steps;
    const auto n = static_cast<std::size_t>(order_);
    std::vector<double> rhs(n);
    std::array<int, kKs30InfoLength> info{};
    for (int k = 0; k < NRHS; ++k) {
        // RHS is const, so each column is copied and the client's right-hand sides survive the
        // solve.
        std::copy(RHS + k * n, RHS + (k + 1) * n, rhs.begin());  // the solve works in its right-hand side
        info.fill(0);
        solver_.KS30CDX(order_, order_, transposed ? 1 : 0, JOB, cntl.data(), icntl.data(), rhs.data(), ERR + 3 * k,
                        info.data(), X + k * n);
        // The first failing right-hand side stops the loop: earlier columns of X are filled, later
        // ones are untouched, and detail is 0.
        if (info[0] < 0) return nativeOutcome(info[0], 0);
    }
    return {};
}

}  // namespace kelsparse::service
