// KS30BD: place the new values through the MAP, check the triangular blocks and factorize every
// other diagonal block with the sparse LU kernel, the block factors packed one after another behind
// the stored matrix.
#include "ks30/factorize.hpp"

#include <algorithm>
#include <cstdint>

#include "kelsparse/ks30.hpp"

namespace kelsparse {

namespace {

// The state of the block loop before its first block.
void initialise(ks30bd::Ks30Factorization& run) {
    run.INFO(1) = 0;
    ks30_kernel_controls(run.CNTL.data(), run.ICNTL.data(), run.kernel);
    Vec1<int> kernelIcntl(run.kernel.ICNTL);
    kernelIcntl(8) = run.ICNTL(10);  // stop at the first shortage, or count on
    run.NB = run.keep.NB();
    run.blockJob = run.JOB;
}

}  // namespace

void KS30BD(int M, int N, int NE, int JOB, int LA, double* A, int* IRN, const int* JCN, int* KEEP, const double* CNTL,
            const int* ICNTL, double* W, int* IW, int* INFO, double* RINFO) {
    ks30bd::Ks30Factorization run(M, N, NE, JOB, LA, A, IRN, JCN, KEEP, CNTL, ICNTL, W, IW, INFO, RINFO);
    if (!ks30bd::check_arguments(run)) return;
    if (!ks30bd::check_analysis(run)) return;
    initialise(run);
    ks30bd::entry_dump(run);
    ks30bd::place_values(run);

    run.INFO(4) = NE;
    run.INFO(5) = 0;
    run.INFO(6) = 0;
    run.RINFO(1) = 0.0;
    if (!ks30bd::factorize_blocks(run)) return;
    run.INFO(4) = std::max(run.INFO(4), saturate_int(2 * std::int64_t{NE}));
    if (run.INFO(1) == ks30bd::kStatusShortage) {
        ks30bd::forget_factors(run);
        ks30bd::error_message(run);
        return;
    }
    ks30bd::exit_dump(run);
}

}  // namespace kelsparse
