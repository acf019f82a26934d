// The solver behind the Python module: one matrix, one solver object (a service object in this
// process, or CoKelSparse in its own KelSparseExe process) and the engine session on it.
// Calls on one core are serialised by its lock, so that threads which share a Python object (the
// interpreter lock is released during the calls) never call the single-threaded solver object at
// once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/lu_factors.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/frontend/structure_picture.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::python {

class SolverCore {
public:
    // `matrix` in coordinate form, 1-based. Activates the solver object (server; with the engine
    // settings of `request` in the environment it starts with) or creates it (in-process) and
    // configures it with `workdir` (an existing directory of at most 255 bytes); then chooses the
    // engine `request` asks for (with auto, from the matrix) and starts it. Throws
    // command::CommandError when the server cannot be reached (server unavailable) or the request
    // cannot be served (usage, bad input).
    SolverCore(tools::CoordinateMatrix matrix, bool server, double timeLimit, const std::string& workdir,
               double pivotThreshold, double zeroTolerance, const command::EngineRequest& request);
    ~SolverCore();

    int rows() const { return matrix_.m; }
    int columns() const { return matrix_.n; }
    int entries() const { return matrix_.entries(); }
    bool server() const { return !inProcess_; }
    int processId() const { return processId_; }
    const command::EngineDecision& engine() const { return decision_; }

    // The engine session's calls (command::EngineSession), one at a time.
    command::PhaseResult analyse();
    command::PhaseResult factorize(const std::vector<double>& values);
    command::PhaseResult refactorize(const std::vector<double>& values);
    command::SolveResult solve(const double* b, int nrhs, bool transposed, int job);
    command::RankResult rank();
    std::string statisticsJson();

    // The block structure as `kelsparse info` reports it (JSON text) and the picture of the
    // factorization, both made with the kernel in this process on the values of the last
    // factorization.
    std::string blocksJson();
    command::StructurePicture picture(const std::string& name);
    // L and U of the factorization of a square matrix of full rank (Pr A Pc = L U): in process read
    // from the factors the solver object keeps; for a server, which returns none, from the same
    // factorization made with the kernel in this process.
    command::LuFactors factors();

    // Gives back everything the core holds of the solver object: the engine interface, then the
    // object. In a server, the object's release ends its distributed engine's job before the call
    // returns (within the job's end bound), and the server process, which serves this core alone,
    // ends by its quiet-time rule some 5 s later; close() does not wait for that. Later calls throw.
    void close();

private:
    command::EngineSession& session();

    std::mutex lock_;
    tools::CoordinateMatrix matrix_;
    bool inProcess_;
    int processId_ = 0;
    std::unique_ptr<command::Session> object_;
    command::EngineDecision decision_;
    std::unique_ptr<command::EngineSession> session_;
};

}  // namespace kelsparse::python
