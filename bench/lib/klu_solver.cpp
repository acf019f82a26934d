// Adapter for KLU with its default settings.
#include <suitesparse/klu.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/lib/solvers.hpp"

namespace kelsparse::bench {
namespace {

// KLU takes its inputs through non-const pointers but does not write them.
int* writable(const std::vector<int>& v) {
    return const_cast<int*>(v.data());
}
double* writable(const std::vector<double>& v) {
    return const_cast<double*>(v.data());
}

// Call order matters: analyse first, then factorize, and only then refactorize, solve or
// factor_entries, which use the symbolic and numeric objects it leaves. The Problem is held by
// pointer, so it must outlive those calls.
class KluSolver final : public Solver {
public:
    // common_ holds KLU's settings and also the status of each later call, which succeeded and
    // factorize read.
    KluSolver() { klu_defaults(&common_); }
    ~KluSolver() override { release(); }
    KluSolver(const KluSolver&) = delete;
    KluSolver& operator=(const KluSolver&) = delete;

    std::string name() const override { return "klu"; }

    bool analyse(const Problem& problem) override {
        // Drops the objects of any earlier analysis, so analysing again does not keep factors of
        // another pattern.
        release();
        problem_ = &problem;
        symbolic_ = klu_analyze(problem.n(), writable(problem.colStart0), writable(problem.rowIndex0), &common_);
        return succeeded(symbolic_ != nullptr, "klu_analyze");
    }

    bool factorize(const std::vector<double>& values) override {
        // Frees the previous factors so that repeated factorizations do not pile up.
        if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
        numeric_ = klu_factor(writable(problem_->colStart0), writable(problem_->rowIndex0), writable(values), symbolic_,
                              &common_);
        // The singular flag follows this call's status alone, apart from whether factors were
        // returned.
        set_singular(common_.status == KLU_SINGULAR);
        return succeeded(numeric_ != nullptr, "klu_factor");
    }

    bool refactorize(const std::vector<double>& values) override {
        // Reuses the pivot order of numeric_, so it needs an earlier factorize and values in the
        // analysed pattern.
        const int done = klu_refactor(writable(problem_->colStart0), writable(problem_->rowIndex0), writable(values),
                                      symbolic_, numeric_, &common_);
        return succeeded(done != 0, "klu_refactor");
    }

    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override {
        solution = rhs;  // KLU solves in place
        // One right-hand side with leading dimension n.
        const int done = klu_solve(symbolic_, numeric_, problem_->n(), 1, solution.data(), &common_);
        return succeeded(done != 0, "klu_solve");
    }

    // L and U of the diagonal blocks (as KLU counts them) plus the off-diagonal blocks.
    std::int64_t factor_entries() const override {
        // Cast before adding so the sum is formed in 64 bits; for example, lnz 10, unz 12 and
        // nzoff 3 give 25.
        return static_cast<std::int64_t>(numeric_->lnz) + numeric_->unz + numeric_->nzoff;
    }

private:
    bool succeeded(bool done, const char* routine) {
        if (done) return true;
        // The note tells a singular status apart from any other failure.
        note(std::string(routine) + (common_.status == KLU_SINGULAR ? ": singular" : " failed"));
        return false;
    }

    void release() {
        // The null checks let this run when nothing was allocated; the numeric object is freed
        // before the symbolic one it was built from.
        if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
        if (symbolic_ != nullptr) klu_free_symbolic(&symbolic_, &common_);
    }

    const Problem* problem_ = nullptr;
    klu_common common_{};
    klu_symbolic* symbolic_ = nullptr;
    klu_numeric* numeric_ = nullptr;
};

}  // namespace

std::unique_ptr<Solver> make_klu_solver() {
    return std::make_unique<KluSolver>();
}

}  // namespace kelsparse::bench
