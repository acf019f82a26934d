// Adapter for UMFPACK with its default controls (its solve includes the default iterative
// refinement).
#include <suitesparse/umfpack.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/lib/solvers.hpp"

namespace kelsparse::bench {
namespace {

// Holds one symbolic and one numeric UMFPACK object at a time: analyse frees both before a new
// symbolic analysis, and each numeric call frees the previous numeric object before making
// another.
class UmfpackSolver final : public Solver {
public:
    UmfpackSolver() { umfpack_di_defaults(control_.data()); }
    ~UmfpackSolver() override { release(); }
    UmfpackSolver(const UmfpackSolver&) = delete;
    UmfpackSolver& operator=(const UmfpackSolver&) = delete;

    std::string name() const override { return "umfpack"; }
    // Every matrix is accepted, rectangular ones included, because UMFPACK factorizes them;
    // can_solve then limits the solve phase to square matrices.
    bool accepts(const Problem&) const override { return true; }
    bool can_solve(const Problem& problem) const override { return problem.square(); }

    bool analyse(const Problem& problem) override {
        release();
        problem_ = &problem;
        const int status =
            umfpack_di_symbolic(problem.m(), problem.n(), problem.colStart0.data(), problem.rowIndex0.data(),
                                problem.values().data(), &symbolic_, control_.data(), info_.data());
        return succeeded(status, "umfpack_di_symbolic");
    }

    bool factorize(const std::vector<double>& values) override { return numeric(values, "umfpack_di_numeric"); }

    // UMFPACK refactorizes by a new numeric factorization with the same symbolic analysis.
    bool refactorize(const std::vector<double>& values) override {
        return numeric(values, "umfpack_di_numeric (again)");
    }

    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override {
        solution.resize(rhs.size());
        // With UMFPACK_A this solves A x = b; the pattern and values_ passed here must be the ones
        // factorized, because the default refinement multiplies by A.
        const int status = umfpack_di_solve(UMFPACK_A, problem_->colStart0.data(), problem_->rowIndex0.data(), values_,
                                            solution.data(), rhs.data(), numeric_, control_.data(), info_.data());
        return succeeded(status, "umfpack_di_solve");
    }

    std::int64_t factor_entries() const override {
        int lnz = 0, unz = 0, rows = 0, cols = 0, diagonal = 0;
        // The row, column and diagonal counts are fetched only to satisfy the call; the sum of L's
        // and U's counts is the result.
        umfpack_di_get_lunz(&lnz, &unz, &rows, &cols, &diagonal, numeric_);
        return static_cast<std::int64_t>(lnz) + unz;
    }

private:
    bool numeric(const std::vector<double>& values, const char* routine) {
        // values_ keeps a pointer, not a copy, so the caller's vector must stay alive and
        // unchanged until the solve that follows.
        if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
        values_ = values.data();  // the solve's refinement needs the values that were factorized
        const int status = umfpack_di_numeric(problem_->colStart0.data(), problem_->rowIndex0.data(), values.data(),
                                              symbolic_, &numeric_, control_.data(), info_.data());
        // Only this warning sets the flag; any other status, success or error, clears it.
        set_singular(status == UMFPACK_WARNING_singular_matrix);
        return succeeded(status, routine);
    }

    // Warnings (positive statuses, such as a singular matrix) still leave usable results.
    bool succeeded(int status, const char* routine) {
        if (status == UMFPACK_WARNING_singular_matrix) note("singular (a warning)");
        // A positive warning returns true, after a note if it was the singular one; a negative
        // status returns false and notes, for example, "umfpack_di_numeric status -3".
        if (status >= 0) return true;
        note(std::string(routine) + " status " + std::to_string(status));
        return false;
    }

    // The free calls reset the pointers to null, so running release again, from analyse or the
    // destructor, frees nothing twice.
    void release() {
        if (numeric_ != nullptr) umfpack_di_free_numeric(&numeric_);
        if (symbolic_ != nullptr) umfpack_di_free_symbolic(&symbolic_);
    }

    const Problem* problem_ = nullptr;
    const double* values_ = nullptr;
    std::array<double, UMFPACK_CONTROL> control_{};
    std::array<double, UMFPACK_INFO> info_{};
    void* symbolic_ = nullptr;
    void* numeric_ = nullptr;
};

}  // namespace

std::unique_ptr<Solver> make_umfpack_solver() {
    return std::make_unique<UmfpackSolver>();
}

}  // namespace kelsparse::bench
