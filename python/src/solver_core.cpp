#include "python/src/solver_core.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "tools/kelsparse/block_structure.hpp"
#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/status_text.hpp"

namespace kelsparse::python {
namespace {

constexpr int kInitialSpacePerEntry = 3;  // LA of the analysis per entry; the solver grows it
constexpr double kOFrac = 0.05;           // the object's defaults: free address space left
constexpr double kRatio = 0.75;           // unreserved, integer bytes per real byte

}  // namespace

SolverCore::SolverCore(tools::CoordinateMatrix matrix, bool server, const std::string& workdir, double pivotThreshold,
                       double zeroTolerance)
    : matrix_(std::move(matrix)) {
    ks30_default_controls(cntl_.data(), icntl_.data());
    cntl_[1] = pivotThreshold;  // CNTL(2): threshold u of threshold pivoting
    cntl_[3] = zeroTolerance;   // CNTL(4): a pivot must exceed it
    icntl_[6] = 0;              // ICNTL(7): a structurally singular matrix is analysed as one block
    session_ = std::make_unique<command::Session>(!server);
    session_->check(session_->solver().SetConfig(workdir, kOFrac, kRatio, 0), "SetConfig");
}

command::Session& SolverCore::session() {
    if (!session_) throw std::invalid_argument("the solver has been closed");
    return *session_;
}

CallResult SolverCore::analyse() {
    const std::lock_guard guard(lock_);
    command::Session& s = session();
    const int M = matrix_.m, N = matrix_.n, NE = matrix_.entries();
    const int la = static_cast<int>(std::min<std::int64_t>(std::int64_t{kInitialSpacePerEntry} * NE, INT_MAX));
    std::vector<int> keep(static_cast<std::size_t>(M) + static_cast<std::size_t>(N), 0);  // read for JOB 2 only
    std::vector<int> flags(static_cast<std::size_t>(N), 0);                               // read for ICNTL(8) only
    CallResult result;
    s.check(s.solver().KS30ADX(M, N, NE, 1, la, matrix_.values.data(), matrix_.rows.data(), matrix_.cols.data(),
                               keep.data(), cntl_.data(), icntl_.data(), flags.data(), result.info.data(),
                               result.rinfo.data()),
            "KS30ADX");
    return result;
}

CallResult SolverCore::factorize(int job, const std::vector<double>& values) {
    const std::lock_guard guard(lock_);
    command::Session& s = session();
    CallResult result;
    s.check(s.solver().KS30BDX(matrix_.m, matrix_.n, matrix_.entries(), job, values.data(), cntl_.data(), icntl_.data(),
                               result.info.data(), result.rinfo.data()),
            "KS30BDX");
    if (result.info[0] >= 0) matrix_.values = values;  // the values the factors are of
    return result;
}

SolveResult SolverCore::solve(const double* b, bool transposed, int job, double* x) {
    const std::lock_guard guard(lock_);
    command::Session& s = session();
    const int M = matrix_.m, N = matrix_.n;
    const std::size_t d = static_cast<std::size_t>(transposed ? N : M);
    const std::size_t g = static_cast<std::size_t>(transposed ? M : N);
    std::vector<double> rhs(b, b + d);                                       // the solve uses it as work space
    std::vector<double> solution(static_cast<std::size_t>(std::max(M, N)));  // a transposed solve writes max(M, N)
    std::array<int, kKs30InfoLength> info{};
    SolveResult result;
    s.check(s.solver().KS30CDX(M, N, transposed ? 1 : 0, job, cntl_.data(), icntl_.data(), rhs.data(),
                               result.error.data(), info.data(), solution.data()),
            "KS30CDX");
    result.status = info[0];
    std::copy(solution.begin(), solution.begin() + static_cast<std::ptrdiff_t>(g), x);
    return result;
}

RankResult SolverCore::rank() {
    const std::lock_guard guard(lock_);
    command::Session& s = session();
    RankResult result;
    result.rows.assign(static_cast<std::size_t>(matrix_.m), 0);
    result.columns.assign(static_cast<std::size_t>(matrix_.n), 0);
    s.check(s.solver().KS21ADX(matrix_.m, matrix_.n, &result.rank, result.rows.data(), result.columns.data()),
            "KS21ADX");
    return result;
}

std::string SolverCore::blocksJson() {
    const std::lock_guard guard(lock_);
    command::Ks30Arrays factorized = command::factorize_here(matrix_, cntl_.data(), icntl_.data());
    return command::block_structure(factorized).dump();
}

command::StructurePicture SolverCore::picture(const std::string& name) {
    const std::lock_guard guard(lock_);
    command::Ks30Arrays factorized = command::factorize_here(matrix_, cntl_.data(), icntl_.data());
    return command::structure_picture(factorized, name);
}

void SolverCore::close() {
    const std::lock_guard guard(lock_);
    session_.reset();
}

std::string SolverCore::statusText(Phase phase, const std::array<int, kKs30InfoLength>& info, int N) {
    const command::Ks30Routine routine = phase == Phase::Analyse     ? command::Ks30Routine::Analyse
                                         : phase == Phase::Factorize ? command::Ks30Routine::Factorize
                                                                     : command::Ks30Routine::Solve;
    return command::ks30_status_text(routine, info.data(), N);
}

}  // namespace kelsparse::python
