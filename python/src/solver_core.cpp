#include "python/src/solver_core.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "tools/lib/frontend/block_structure.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/status_text.hpp"

namespace kelsparse::python {

SolverCore::SolverCore(tools::CoordinateMatrix matrix, bool server, double timeLimit, const std::string& workdir,
                       double pivotThreshold, double zeroTolerance, const command::EngineRequest& request)
    : matrix_(std::move(matrix)) {
    ks30_default_controls(cntl_.data(), icntl_.data());
    cntl_[1] = pivotThreshold;  // CNTL(2): threshold u of threshold pivoting
    cntl_[3] = zeroTolerance;   // CNTL(4): a pivot must exceed it
    icntl_[6] = 0;              // ICNTL(7): a structurally singular matrix is analysed as one block
    command::check_engine_request(request, !server, false, "engine=");
    session_ = std::make_unique<command::Session>(!server, timeLimit);
    session_->configure(workdir);
    decision_ = command::decide_engine(request, matrix_, !server, false);
    engine_ = command::start_engine(*session_, decision_);
}

command::DistributedEngine& SolverCore::distributed() {
    session();
    if (!engine_) throw std::invalid_argument("the native engine serves this solver");
    return *engine_;
}

EngineResult SolverCore::engineAnalyse() {
    const std::lock_guard guard(lock_);
    EngineResult result;
    result.einfo = distributed().analyse(matrix_);
    return result;
}

EngineResult SolverCore::engineFactorize(int job, const std::vector<double>& values) {
    const std::lock_guard guard(lock_);
    EngineResult result;
    result.einfo = distributed().factorize(job, values);
    if (result.einfo[0] >= 0) {
        matrix_.values = values;
        nativeFactorized_ = false;
    }
    return result;
}

EngineResult SolverCore::engineSolve(const double* b, int nrhs, bool transposed, int job) {
    const std::lock_guard guard(lock_);
    EngineResult result;
    result.x.assign(static_cast<std::size_t>(matrix_.n) * static_cast<std::size_t>(nrhs), 0.0);
    result.err.assign(3 * static_cast<std::size_t>(nrhs), 0.0);
    result.einfo = distributed().solve(matrix_.n, b, nrhs, transposed, job, result.x.data(), result.err.data());
    return result;
}

std::string SolverCore::engineStatistics() {
    const std::lock_guard guard(lock_);
    return distributed().statistics().dump();
}

command::Session& SolverCore::session() {
    if (!session_) throw std::invalid_argument("the solver has been closed");
    return *session_;
}

CallResult SolverCore::analyse() {
    const std::lock_guard guard(lock_);
    CallResult result;
    session().analyse(matrix_, cntl_.data(), icntl_.data(), result.info.data(), result.rinfo.data());
    return result;
}

CallResult SolverCore::factorize(int job, const std::vector<double>& values) {
    const std::lock_guard guard(lock_);
    CallResult result;
    session().factorize(matrix_, job, values.data(), cntl_.data(), icntl_.data(), result.info.data(),
                        result.rinfo.data());
    if (result.info[0] >= 0) matrix_.values = values;  // the values the factors are of
    return result;
}

SolveResult SolverCore::solve(const double* b, bool transposed, int job, double* x) {
    const std::lock_guard guard(lock_);
    std::array<int, kKs30InfoLength> info{};
    SolveResult result;
    session().solve(matrix_, b, transposed, job, cntl_.data(), icntl_.data(), result.error, info.data(), x);
    result.status = info[0];
    return result;
}

RankResult SolverCore::rank() {
    const std::lock_guard guard(lock_);
    RankResult result;
    if (engine_ && !nativeFactorized_) {
        CallResult native;
        session().analyse(matrix_, cntl_.data(), icntl_.data(), native.info.data(), native.rinfo.data());
        if (native.info[0] >= 0) {
            session().factorize(matrix_, 1, matrix_.values.data(), cntl_.data(), icntl_.data(), native.info.data(),
                                native.rinfo.data());
        }
        if (native.info[0] < 0) {
            throw std::runtime_error("the native engine's factorization for the rank failed: INFO(1) = " +
                                     std::to_string(native.info[0]));
        }
        nativeFactorized_ = true;
    }
    result.rank = session().rank(matrix_, result.rows, result.columns);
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

command::LuFactors SolverCore::factors() {
    const std::lock_guard guard(lock_);
    command::Ks30Arrays factorized = command::factorize_here(matrix_, cntl_.data(), icntl_.data());
    return command::lu_factors(factorized);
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
