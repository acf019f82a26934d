/*
 * Implements SolverCore over one coordinate matrix. The constructor checks the engine request,
 * creates and configures the solver object, decides the engine and opens an EngineSession on the
 * object and the matrix, in that order. Every public call takes lock_ and reaches the engine
 * through session(), which throws once close() has dropped it. A factorization that did not fail
 * stores its values in matrix_. blocksJson, picture and the server path of factors refactorize
 * those values in this process with the session's controls.
 */
#include "python/src/solver_core.hpp"

#include <stdexcept>

#include "tools/lib/frontend/block_structure.hpp"

namespace kelsparse::python {

SolverCore::SolverCore(tools::CoordinateMatrix matrix, bool server, double timeLimit, const std::string& workdir,
                       double pivotThreshold, double zeroTolerance, const command::EngineRequest& request)
    : matrix_(std::move(matrix)), inProcess_(!server) {
    // The request is checked before any solver object is created, so a request that cannot be
    // served throws without starting a server.
    command::check_engine_request(request, inProcess_, false, "engine=");
    object_ = std::make_unique<command::Session>(inProcess_, timeLimit, command::engine_environment(request));
    processId_ = object_->processId();
    object_->configure(workdir);
    // The decision is made on matrix_ after the move, the same matrix the session is given.
    decision_ = command::decide_engine(request, matrix_, inProcess_, false);
    // A structurally singular matrix is analysed as one block, so that rank() answers for any matrix.
    const command::NativeControls controls{pivotThreshold, zeroTolerance, true};
    session_ = std::make_unique<command::EngineSession>(*object_, matrix_, decision_, controls);
}

SolverCore::~SolverCore() {
    session_.reset();  // the engine's reference before the object's
    object_.reset();
}

command::EngineSession& SolverCore::session() {
    // pybind11 turns std::invalid_argument into ValueError, so calls after close() raise
    // ValueError in Python.
    if (!session_) throw std::invalid_argument("the solver has been closed");
    return *session_;
}

command::PhaseResult SolverCore::analyse() {
    const std::lock_guard guard(lock_);
    return session().analyse();
}

command::PhaseResult SolverCore::factorize(const std::vector<double>& values) {
    const std::lock_guard guard(lock_);
    command::PhaseResult result = session().factorize(values);
    if (!result.failed) matrix_.values = values;  // the values the factors are of
    return result;
}

command::PhaseResult SolverCore::refactorize(const std::vector<double>& values) {
    const std::lock_guard guard(lock_);
    command::PhaseResult result = session().refactorize(values);
    if (!result.failed) matrix_.values = values;
    return result;
}

command::SolveResult SolverCore::solve(const double* b, int nrhs, bool transposed, int job) {
    const std::lock_guard guard(lock_);
    return session().solve(b, nrhs, transposed, job);
}

command::RankResult SolverCore::rank() {
    const std::lock_guard guard(lock_);
    return session().rank();
}

std::string SolverCore::statisticsJson() {
    const std::lock_guard guard(lock_);
    return session().statistics().dump();
}

std::string SolverCore::blocksJson() {
    const std::lock_guard guard(lock_);
    const command::EngineSession& engine = session();
    // The kernel factorization is redone on every call, on the values kept by the last
    // factorization that did not fail.
    command::Ks30Arrays factorized = command::factorize_here(matrix_, engine.cntl(), engine.icntl());
    return command::block_structure(factorized).dump();
}

command::StructurePicture SolverCore::picture(const std::string& name) {
    const std::lock_guard guard(lock_);
    const command::EngineSession& engine = session();
    command::Ks30Arrays factorized = command::factorize_here(matrix_, engine.cntl(), engine.icntl());
    return command::structure_picture(factorized, name);
}

command::LuFactors SolverCore::factors() {
    const std::lock_guard guard(lock_);
    const command::EngineSession& engine = session();
    // In this process the factors the solves use are read where the factorization left them.
    if (const service::CCoKelSparse* object = object_->inProcessObject()) {
        command::Ks30Factorization kept{matrix_.m, matrix_.n};
        // If storedKs30Factors returns false, control falls through to the local factorization.
        if (object->storedKs30Factors(kept.M, kept.N, kept.KEEP, kept.IRN, kept.A)) return command::lu_factors(kept);
    }
    // A server returns no factors: the same factorization is made here.
    command::Ks30Arrays factorized = command::factorize_here(matrix_, engine.cntl(), engine.icntl());
    return command::lu_factors(factorized);
}

void SolverCore::close() {
    const std::lock_guard guard(lock_);
    // The session goes first, as in the destructor, because it holds a reference to the object.
    session_.reset();
    object_.reset();
}

}  // namespace kelsparse::python
