// KS30BD: one diagonal block through the sparse LU kernel, and the JOB it is given.
#include <cstdint>

#include "kelsparse/ks20.hpp"
#include "ks20/factor_layout.hpp"
#include "ks20/factorize.hpp"
#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

namespace {

constexpr int kColumnsInOrder = 0;  // kernel IQ(1): the columns are already in pivot order

}  // namespace

int kernel_job(const Ks30Factorization& run, int k, int l, int previousStart) {
    // After a shortage the later blocks are only sized, for a factorization from scratch.
    if (run.blockJob == 1 || run.INFO(1) == kStatusShortage) return 1;
    // The previous factors serve only if the block was factorized (its IPTRL is 0 after the analysis
    // and after a shortage), they start where the block starts now, and no kernel call of this call
    // has used the storage behind its own block as working space (JOB 1 and 3 do, JOB 2 does not).
    const bool factorized = run.keep.IPTRL()(l) >= ks20::kFirstFactorPosition - 1;
    const bool inPlace = k == 1 || previousStart == run.used + 1;
    if (factorized && inPlace && !run.storageReused) return run.blockJob;
    return run.blockJob == 3 ? 1 : 0;  // JOB 3 has nothing to prefer; JOB 2 is not possible
}

int call_kernel(Ks30Factorization& run, int k, int f, int l, int job, int* kernelInfo, double* kernelRinfo) {
    const int NR = run.NB == 1 ? run.M : run.keep.NBLOCK(k);
    const int NC = run.keep.NBLOCK(k);
    Vec1<int> IPTRD = run.keep.IPTRD();
    const int first = IPTRD(f);
    const int end = IPTRD(l + 1);

    // The block in local numbering during the call: rows from 1, column starts from 1 (the first
    // block is numbered so already).
    const int rowShift = f - 1;
    const int startShift = first - 1;
    if (rowShift != 0) {
        for (int q = first; q < end; ++q) run.IRN(q) -= rowShift;
    }
    if (startShift != 0) {
        for (int j = f; j <= l; ++j) IPTRD(j) -= startShift;
    }
    Vec1<int> IP = run.IW.from(f);
    for (int i = 1; i <= NR; ++i) IP(i) = i;
    // The factors of the leading columns are kept only where the new values and their copy in
    // A(1..2*NE) have left them alone.
    const std::int64_t start = run.S() + run.used + 1;
    Vec1<int> kernelIcntl(run.kernel.ICNTL);
    kernelIcntl(6) = run.ICNTL(8) != 0 && start > 2 * std::int64_t{run.NE} ? run.keep.LBLOCK(run.NB)(k) : 0;
    const int columnOrder[1] = {kColumnsInOrder};

    // KS30BD's checks have made sure of the column starts (never decreasing, inside the stored
    // matrix), and the columns are in order: the kernel's column check would find nothing.
    ks20bd::factorize_checked_columns(NR, NC, end - first, job, run.A.at(first), run.IRN.at(first), IPTRD.at(f),
                                      run.kernel.CNTL, run.kernel.ICNTL, IP.data(), columnOrder, run.keep.MBLOCK(k),
                                      saturate_int(run.LA - (start - 1)), run.A.at(start), run.IRN.at(start),
                                      run.keep.IPTRL().at(f), run.keep.IPTRU().at(f), run.W.data(),
                                      run.kernelWork().data(), kernelInfo, kernelRinfo);

    if (startShift != 0) {
        for (int j = f; j <= l; ++j) IPTRD(j) += startShift;
    }
    if (rowShift != 0) {
        for (int q = first; q < end; ++q) run.IRN(q) += rowShift;
    }
    if (job != 2) run.storageReused = true;
    return kernelInfo[0];
}

}  // namespace kelsparse::ks30bd
