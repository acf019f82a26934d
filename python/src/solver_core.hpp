// The solver behind the Python module: one matrix, one solver object (a service object in this
// process, or CoKelSparse in its own KelSparseExe process) and the block-triangular methods on it.
// Calls on one core are serialised by its lock, so that threads which share a Python object (the
// interpreter lock is released during the calls) never call the single-threaded solver object at
// once.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelsparse/kernel.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/lu_factors.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/frontend/structure_picture.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::python {

enum class Phase { Analyse, Factorize, Solve };

// What a call returned: INFO(1..20) (INFO(1) the status) and RINFO(1..10).
struct CallResult {
    std::array<int, kKs30InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};
};

struct SolveResult {
    int status = 0;
    std::array<double, 3> error{};  // ERROR(1..3): the backward errors and the forward error estimate
};

// What a call of the distributed engine returned: EINFO(1..10), and for a solve the solutions and
// ERR (three per right-hand side).
struct EngineResult {
    std::array<int, kEngineInfoLength> einfo{};
    std::vector<double> x, err;
};

struct RankResult {
    int rank = 0;
    std::vector<int> rows, columns;  // 1-based: those with a pivot first, in increasing order
};

class SolverCore {
public:
    // `matrix` in coordinate form, 1-based. Activates the solver object (server) or creates it
    // (in-process) and configures it with `workdir` (an existing directory of at most 255 bytes);
    // then chooses the engine `request` asks for (with auto, from the matrix) and starts the
    // distributed one when it serves. Throws command::CommandError when the server cannot be
    // reached (server unavailable) or the request cannot be served (usage, bad input).
    SolverCore(tools::CoordinateMatrix matrix, bool server, double timeLimit, const std::string& workdir,
               double pivotThreshold, double zeroTolerance, const command::EngineRequest& request);

    int rows() const { return matrix_.m; }
    int columns() const { return matrix_.n; }
    int entries() const { return matrix_.entries(); }
    bool server() const { return !session_->inProcess(); }
    int processId() const { return session_->processId(); }
    const command::EngineDecision& engine() const { return decision_; }

    // KS30ADX with JOB 1.
    CallResult analyse();
    // KS30BDX with `job` and the values of the entries in the analysed entry order.
    CallResult factorize(int job, const std::vector<double>& values);
    // KS30CDX on one right-hand side b (d entries): the solution (g entries) in `x`.
    SolveResult solve(const double* b, bool transposed, int job, double* x);
    // KS21ADX; with the distributed engine serving, the native engine analyses and factorizes the
    // current values on the same object first (once for each set of values).
    RankResult rank();

    // The distributed engine: EngineAnalyse; EngineFactorize with `job` and the values; EngineSolve
    // of `nrhs` right-hand sides of N entries one after another; its statistics as JSON text.
    // Throws std::invalid_argument when the native engine serves.
    EngineResult engineAnalyse();
    EngineResult engineFactorize(int job, const std::vector<double>& values);
    EngineResult engineSolve(const double* b, int nrhs, bool transposed, int job);
    std::string engineStatistics();

    // The block structure as `kelsparse info` reports it (JSON text) and the picture of the
    // factorization, both made with the kernel in this process on the current values.
    std::string blocksJson();
    command::StructurePicture picture(const std::string& name);
    // L and U of the factorization of a square matrix of full rank (Pr A Pc = L U), read from the
    // same factorization made with the kernel in this process.
    command::LuFactors factors();

    // Releases the solver object (the server then ends); later calls throw.
    void close();

    static std::string statusText(Phase phase, const std::array<int, kKs30InfoLength>& info, int N);

private:
    command::Session& session();
    command::DistributedEngine& distributed();

    std::mutex lock_;
    tools::CoordinateMatrix matrix_;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::unique_ptr<command::Session> session_;
    command::EngineDecision decision_;
    std::unique_ptr<command::DistributedEngine> engine_;
    bool nativeFactorized_ = false;  // the native engine has factorized the current values (for rank)
};

}  // namespace kelsparse::python
