// MUMPS through the server: IKelSparseEngine of an object in a fresh KelSparseExe process, with
// the distributed engine chosen on one or more ranks (rank 0 in a process below the server; the others are spawned
// worker processes on this machine). Analysis with the ordering the engine chooses from the matrix,
// factorization, refactorization with the changed values, one solve without refinement, as the
// other server row does.
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/lib/object_solver.hpp"
#include "bench/lib/server_process.hpp"
#include "bench/lib/solvers.hpp"
#include "kelsparse/engine.hpp"
#include "tools/lib/frontend/engine_status.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kPlainSolve = 1;

std::string& hosts_file() {
    static std::string file;
    return file;
}

int& ordering() {
    static int ecntl1 = 0;
    return ecntl1;
}

// The status of the last call in words, as the front ends give it.
std::string status_words(const std::array<int, kEngineInfoLength>& einfo) {
    return command::engine_status_text(einfo.data(), hosts_file());
}

// The engine interface of an object, given back with the handle's last reference.
using EngineHandle = std::unique_ptr<IKelSparseEngine, void (*)(IKelSparseEngine*)>;

void release(IKelSparseEngine* engine) {
    if (engine != nullptr) engine->Release();
}

class MumpsServerSolver final : public Solver {
public:
    MumpsServerSolver(std::string name, ObjectHandle object, EngineHandle engine)
        : name_(std::move(name)), object_(std::move(object)), engine_(std::move(engine)) {}

    std::string name() const override { return name_; }
    bool analyse(const Problem& problem) override {
        n_ = problem.n();
        const std::array<int, kEngineControlLength> ecntl{ordering()};
        return succeeded(engine_->EngineAnalyse(problem.m(), problem.n(), problem.entries(), problem.values().data(),
                                                problem.matrix.rows.data(), problem.matrix.cols.data(), ecntl.data(),
                                                einfo_.data()));
    }
    bool factorize(const std::vector<double>& values) override { return factorization(1, values); }
    bool refactorize(const std::vector<double>& values) override { return factorization(2, values); }
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override {
        solution.assign(static_cast<std::size_t>(n_), 0.0);
        std::array<double, 3> err{};
        return succeeded(
            engine_->EngineSolve(n_, 0, 1, kPlainSolve, rhs.data(), solution.data(), err.data(), einfo_.data()));
    }
    std::int64_t factor_entries() const override {
        std::array<std::int64_t, kEngineStatisticsLength> estat{};
        std::array<double, kEngineRealStatisticsLength> rstat{};
        std::array<int, kEngineInfoLength> einfo{};
        engine_->EngineStatistics(0, estat.data(), rstat.data(), nullptr, einfo.data());
        return estat[4];
    }

private:
    bool factorization(int job, const std::vector<double>& values) {
        const HRESULT result =
            engine_->EngineFactorize(job, static_cast<int>(values.size()), values.data(), einfo_.data());
        if (kelsparse::succeeded(result) && einfo_[0] == kEngineRankDeficient) {
            set_singular(true);
            return true;
        }
        return succeeded(result);
    }
    // A call that did not reach the object (its server ended) failed whatever EINFO holds.
    bool succeeded(HRESULT result) {
        if (!kelsparse::succeeded(result)) {
            note("call failed, " + result_text(result));
            return false;
        }
        if (einfo_[0] >= 0) return true;
        note(status_words(einfo_));
        return false;
    }

    std::string name_;
    ObjectHandle object_;  // given back after the engine (members end in reverse order)
    EngineHandle engine_;
    std::array<int, kEngineInfoLength> einfo_{};
    int n_ = 0;
};

std::unique_ptr<Solver> mumps_server_solver(const char* name, int ranks) {
    const PrivateServerRegistry& registry = private_server_registry();
    HRESULT result = S_OK;
    ObjectHandle object = registry.activate(result);
    IKelSparseEngine* queried = nullptr;
    if (object != nullptr) result = object->QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&queried));
    EngineHandle engine(queried, release);
    if (engine == nullptr) {
        std::cerr << name << ": no engine interface, " << result_text(result) << "; row skipped\n";
        return nullptr;
    }
    object->SetConfig(registry.directory(), 0.0, 0.0, 0);  // the working directory; the stored fractions stay
    std::array<int, kEngineInfoLength> einfo{};
    engine->SelectEngine(kEngineMumps, ranks, hosts_file(), einfo.data());
    if (einfo[0] < 0) {
        std::cerr << name << ": " << status_words(einfo) << "; row skipped\n";
        return nullptr;
    }
    return std::make_unique<MumpsServerSolver>(name, std::move(object), std::move(engine));
}

}  // namespace

void set_mumps_hosts_file(const std::string& hostsFile) {
    hosts_file() = hostsFile;
}

void set_mumps_ordering(int ecntl1) {
    ordering() = ecntl1;
}

std::unique_ptr<Solver> make_mumps_server_solver() {
    return mumps_server_solver(kMumpsServerSolverName, 1);
}

std::unique_ptr<Solver> make_mumps_server_2_solver() {
    return mumps_server_solver(kMumpsServer2SolverName, 2);
}

}  // namespace kelsparse::bench
