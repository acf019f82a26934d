// KS30AD: check and clean the input, order it, store the permuted matrix, analyse every diagonal
// block and leave the structure, the permutations and the MAP in final pivot order.
#include <algorithm>
#include <cstdint>

#include "kelsparse/ks30.hpp"
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kRankFlag = 2;  // INFO(1) warning: rank deficient

void initialise(Ks30Analysis& run) {
    for (int k = 1; k <= kKs30InfoLength; ++k) run.INFO(k) = 0;
    for (int k = 1; k <= 5; ++k) run.RINFO(k) = 0.0;
    run.INFO(3) = saturate_int(2 * static_cast<std::int64_t>(run.NE));  // the analysis needs 2*NE
    run.INFO(4) = run.NE;
    run.INFO(10) = std::min(run.M, run.N);
    ks30_analyse_kernel_controls(run.CNTL.data(), run.ICNTL.data(), run.JOB, run.kernel);
}

// The rank estimate cannot exceed the structural rank.
void check_rank(Ks30Analysis& run) {
    if (run.INFO(10) >= run.INFO(5)) return;
    run.INFO(5) = run.INFO(10);
    if ((run.INFO(1) & kRankFlag) == 0) run.INFO(1) += kRankFlag;
}

}  // namespace

void KS30AD(int M, int N, int NE, int JOB, int LA, double* A, int* IRN, int* JCN, int* KEEP, const double* CNTL,
            const int* ICNTL, int* IW, int* INFO, double* RINFO) {
    Ks30Analysis run(M, N, NE, JOB, LA, A, IRN, JCN, KEEP, CNTL, ICNTL, IW, INFO, RINFO);
    if (!ks30_check_arguments(run)) return;
    ks30_entry_dump(run);
    initialise(run);
    if (!ks30_clean_input(run)) return;
    if (!ks30_choose_ordering(run)) return;
    if (run.ICNTL(8) != 0) ks30_order_changed_columns(run);
    ks30_build_permuted_layout(run);

    const int analysedBlocks = ks30_analyse_blocks(run);
    ks30_estimate_factor_space(run, analysedBlocks);
    if (run.INFO(1) == -3) {  // the kernel ran out of space in some block
        ks30_error_message(run);
        return;
    }
    ks30_final_ordering(run);

    ks30_report_cleaning(run);
    check_rank(run);
    ks30_exit_dump(run);
}

}  // namespace kelsparse
