// Adapter for SuperLU with the set-up of its simple driver: default options (COLAMD column
// ordering, partial pivoting), the column permutation and elimination tree as the analysis,
// dgstrf to factorize and dgstrs to solve. Refactorization is dgstrf with SamePattern_SameRowPerm,
// which keeps both permutations and the storage of the factors.
#include <superlu/slu_ddefs.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/lib/solvers.hpp"

namespace kelsparse::bench {
namespace {

constexpr int kLargestOrder = 200000;  // the largest order SuperLU is run on

// SuperLU takes its inputs through non-const pointers but does not write the pattern.
int* writable(const std::vector<int>& v) {
    return const_cast<int*>(v.data());
}

class SuperluSolver final : public Solver {
public:
    SuperluSolver() {
        set_default_options(&options_);
        StatInit(&stat_);
    }
    ~SuperluSolver() override;
    SuperluSolver(const SuperluSolver&) = delete;
    SuperluSolver& operator=(const SuperluSolver&) = delete;

    std::string name() const override { return "superlu"; }
    // Its fill on the circuit-like matrices grows so fast that order 10^5 already takes 40 s per
    // factorization; the larger ones are left out.
    bool accepts(const Problem& problem) const override { return problem.square() && problem.n() <= kLargestOrder; }
    std::string refusal() const override { return "square matrices of order up to 200000 only"; }

    bool analyse(const Problem& problem) override;
    bool factorize(const std::vector<double>& values) override;
    bool refactorize(const std::vector<double>& values) override;
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;

    std::int64_t factor_entries() const override {
        return static_cast<std::int64_t>(static_cast<SCformat*>(l_.Store)->nnz) + static_cast<NCformat*>(u_.Store)->nnz;
    }

private:
    bool run_dgstrf(fact_t fact, const std::vector<double>& values, const char* label);
    void bind(const Problem& problem);
    void release_factors();

    const Problem* problem_ = nullptr;
    superlu_options_t options_{};
    SuperLUStat_t stat_{};
    GlobalLU_t glu_{};  // kept between calls: SamePattern_SameRowPerm reuses it

    // A refers to values_ and the problem's pattern; AC, its column-permuted view, shares them.
    std::vector<double> values_;
    SuperMatrix a_{}, ac_{}, l_{}, u_{}, b_{};
    bool haveA_ = false, haveAc_ = false, haveFactors_ = false, haveB_ = false;
    std::vector<int> permC_, permR_, etree_;
    std::vector<double> rhs_;
};

SuperluSolver::~SuperluSolver() {
    release_factors();
    if (haveAc_) Destroy_CompCol_Permuted(&ac_);
    if (haveA_) Destroy_SuperMatrix_Store(&a_);
    if (haveB_) Destroy_SuperMatrix_Store(&b_);
    StatFree(&stat_);
}

void SuperluSolver::bind(const Problem& problem) {
    if (haveA_) return;
    problem_ = &problem;
    values_ = problem.values();
    dCreate_CompCol_Matrix(&a_, problem.m(), problem.n(), problem.entries(), values_.data(),
                           writable(problem.rowIndex0), writable(problem.colStart0), SLU_NC, SLU_D, SLU_GE);
    haveA_ = true;
    const auto n = static_cast<std::size_t>(problem.n());
    permC_.resize(n);
    permR_.resize(n);
    etree_.resize(n);
}

bool SuperluSolver::analyse(const Problem& problem) {
    bind(problem);
    if (haveAc_) Destroy_CompCol_Permuted(&ac_);
    get_perm_c(options_.ColPerm, &a_, permC_.data());
    sp_preorder(&options_, &a_, permC_.data(), etree_.data(), &ac_);
    haveAc_ = true;
    return true;
}

bool SuperluSolver::factorize(const std::vector<double>& values) {
    release_factors();
    return run_dgstrf(DOFACT, values, "dgstrf");
}

// After a zero pivot SuperLU's factors and row permutation are incomplete: its solve corrupts
// memory with them, so neither a refactorization nor a solve follows.
bool SuperluSolver::refactorize(const std::vector<double>& values) {
    if (singular()) return false;
    return run_dgstrf(SamePattern_SameRowPerm, values, "dgstrf SamePattern_SameRowPerm");
}

bool SuperluSolver::run_dgstrf(fact_t fact, const std::vector<double>& values, const char* label) {
    std::copy(values.begin(), values.end(), values_.begin());  // A and AC see the new values
    options_.Fact = fact;
    int info = 0;
    dgstrf(&options_, &ac_, sp_ienv(2), sp_ienv(1), etree_.data(), nullptr, 0, permC_.data(), permR_.data(), &l_, &u_,
           &glu_, &stat_, &info);
    if (info > problem_->n()) {  // out of memory; the factors are not usable
        note(std::string(label) + ": out of memory");
        return false;
    }
    haveFactors_ = true;
    // info = k in 1..n: U(k, k) is exactly zero, but the factorization was completed.
    set_singular(info > 0);
    if (info > 0) note(std::string(label) + ": singular");
    return true;
}

bool SuperluSolver::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    if (singular()) return false;
    if (!haveB_) {
        rhs_.resize(rhs.size());
        dCreate_Dense_Matrix(&b_, problem_->n(), 1, rhs_.data(), problem_->n(), SLU_DN, SLU_D, SLU_GE);
        haveB_ = true;
    }
    std::copy(rhs.begin(), rhs.end(), rhs_.begin());
    int info = 0;
    dgstrs(NOTRANS, &l_, &u_, permC_.data(), permR_.data(), &b_, &stat_, &info);
    if (info != 0) {
        note("dgstrs info " + std::to_string(info));
        return false;
    }
    solution = rhs_;
    return true;
}

void SuperluSolver::release_factors() {
    if (!haveFactors_) return;
    Destroy_SuperNode_Matrix(&l_);
    Destroy_CompCol_Matrix(&u_);
    haveFactors_ = false;
}

}  // namespace

std::unique_ptr<Solver> make_superlu_solver() {
    return std::make_unique<SuperluSolver>();
}

}  // namespace kelsparse::bench
