#include "bench/lib/object_solver.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "bench/lib/ks30_adapter.hpp"
#include "kelsparse/client.hpp"
#include "platform/system_messages.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kJobSolve = 1;  // one solve, no refinement, as the bare adapter's "kelsparse" row

// The server module's lock, which an in-process object takes and gives back.
class CountingLock final : public service::ServerLock {
public:
    long Lock() override { return ++count; }
    long Unlock() override { return --count; }
    long count = 0;
};

// Doubles in memory from KelSparseSharedAlloc, freed with the array.
class SharedDoubles {
public:
    SharedDoubles(IUnknown* object, std::size_t count) {
        void* memory = nullptr;
        if (succeeded(KelSparseSharedAlloc(object, std::max<std::size_t>(count, 1) * sizeof(double), &memory))) {
            entries_ = static_cast<double*>(memory);
        }
    }
    ~SharedDoubles() { KelSparseSharedFree(entries_); }
    SharedDoubles(const SharedDoubles&) = delete;
    SharedDoubles& operator=(const SharedDoubles&) = delete;
    double* data() const { return entries_; }

private:
    double* entries_ = nullptr;
};

// The calls of the bare adapter through IKelSparse: the same controls (defaults, print level 0,
// ICNTL(7) = 0), the same first LA, JOB 1 for the solve. The object grows its workspace itself.
class ObjectSolver final : public Ks30Adapter {
public:
    ObjectSolver(std::string name, ObjectHandle object, const std::string& workdir, ArrayPlace arrays)
        : Ks30Adapter(std::move(name)), solver_(std::move(object)), arrays_(arrays) {
        solver_->SetConfig(workdir, service::kDefaultOFrac, service::kDefaultRatio, 0);
    }

    void prepare(const Problem& problem) override;
    bool analyse(const Problem& problem) override;
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;
    std::int64_t factor_entries() const override { return 0; }

private:
    // A call that did not reach the object (the server has gone) fails like a negative status.
    bool succeeded(HRESULT result, int status) {
        if (!kelsparse::succeeded(result)) {
            note("call failed, " + result_text(result));
            return false;
        }
        if (status >= 0) return true;
        note("status " + std::to_string(status));
        return false;
    }
    bool run_factorization(int job, const std::vector<double>& values) override;
    // Where the entries of `array` are passed from: its shared copy, when prepare() made one.
    const double* passed(const std::vector<double>& array) const {
        const auto copy = shared_.find(array.data());
        return copy != shared_.end() ? copy->second->data() : array.data();
    }

    ObjectHandle solver_;
    ArrayPlace arrays_;
    std::map<const double*, std::unique_ptr<SharedDoubles>> shared_;  // by the problem array copied
    std::unique_ptr<SharedDoubles> sharedSolution_;
    const Problem* problem_ = nullptr;
    std::vector<int> unusedKeep_, unusedFlags_;  // KEEP of JOB 2 and IW of ICNTL(8): not read
};

void ObjectSolver::prepare(const Problem& problem) {
    if (arrays_ != ArrayPlace::Shared) return;
    for (const std::vector<double>* array :
         {&problem.values(), &problem.changedValues(), &problem.rhs, &problem.changedRhs}) {
        auto copy = std::make_unique<SharedDoubles>(solver_.get(), array->size());
        if (copy->data() == nullptr) continue;  // passed from the problem, and copied by the call
        if (!array->empty()) std::memcpy(copy->data(), array->data(), array->size() * sizeof(double));
        shared_[array->data()] = std::move(copy);
    }
    sharedSolution_ =
        std::make_unique<SharedDoubles>(solver_.get(), static_cast<std::size_t>(std::max(problem.m(), problem.n())));
    if (sharedSolution_->data() == nullptr) sharedSolution_.reset();
}

bool ObjectSolver::analyse(const Problem& problem) {
    problem_ = &problem;
    unusedKeep_.assign(static_cast<std::size_t>(problem.m()) + static_cast<std::size_t>(problem.n()), 0);
    unusedFlags_.assign(static_cast<std::size_t>(problem.n()), 0);
    const int la =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{kInitialLaPerEntry} * problem.entries(), INT_MAX));
    const HRESULT result =
        solver_->KS30ADX(problem.m(), problem.n(), problem.entries(), 1, la, passed(problem.values()),
                         problem.matrix.rows.data(), problem.matrix.cols.data(), unusedKeep_.data(), cntl_.data(),
                         icntl_.data(), unusedFlags_.data(), info_.data(), rinfo_.data());
    return succeeded(result, info_[0]);
}

bool ObjectSolver::run_factorization(int job, const std::vector<double>& values) {
    const HRESULT result = solver_->KS30BDX(problem_->m(), problem_->n(), problem_->entries(), job, passed(values),
                                            cntl_.data(), icntl_.data(), info_.data(), rinfo_.data());
    if (!succeeded(result, info_[0])) return false;
    if (job == kJobFactorize) set_singular((info_[0] & status::ks30bd::kRankDeficientFlag) != 0);
    return true;
}

bool ObjectSolver::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    solution.resize(static_cast<std::size_t>(std::max(problem_->m(), problem_->n())));
    info_[0] = 0;
    // JOB 1 leaves the right-hand side as it is: passed where the caller keeps it, as the bare adapter does.
    static_assert(kJobSolve == 1);
    double* x = sharedSolution_ != nullptr ? sharedSolution_->data() : solution.data();
    const HRESULT result = solver_->KS30CDX(problem_->m(), problem_->n(), 0, kJobSolve, cntl_.data(), icntl_.data(),
                                            const_cast<double*>(passed(rhs)), error_.data(), info_.data(), x);
    solution.resize(static_cast<std::size_t>(problem_->n()));
    if (x != solution.data()) std::memcpy(solution.data(), x, solution.size() * sizeof(double));
    return succeeded(result, info_[0]);
}

}  // namespace

ObjectHandle make_in_process_object() {
    static CountingLock lock;  // outlives every object
    void* object = nullptr;
    service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock);
    return ObjectHandle(static_cast<IKelSparse*>(object), [](IKelSparse* solver) { solver->Release(); });
}

std::unique_ptr<Solver> make_object_solver(const std::string& name, ObjectHandle object, const std::string& workdir,
                                           ArrayPlace arrays) {
    return std::make_unique<ObjectSolver>(name, std::move(object), workdir, arrays);
}

std::string result_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    return code + (" (" + platform::system_message_text(result) + ")");
}

void adopt_factor_entries(Row& objectRow, const Row& bareRow) {
    if (objectRow.time(Phase::factorize)) objectRow.factorEntries = bareRow.factorEntries;
}

}  // namespace kelsparse::bench
