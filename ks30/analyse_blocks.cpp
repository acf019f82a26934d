// The per-block analysis, from the last block to the first: triangular blocks by inspection of
// their diagonal, every other block by the sparse LU kernel. Going backwards lets the kernel use
// all of A, IRN and JCN from the block's own first entry on: only blocks already analysed and the
// off-diagonal values lie there, and the row indices of every block are safe in IRN(1..NE).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kelsparse/ks20.hpp"
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

// Kernel statuses that the driver merges into INFO(1).
constexpr int kKernelRankDeficient = 1;
constexpr int kKernelFullEarly = 2;
constexpr int kKernelBoth = 3;
constexpr int kKernelNoSpace = -3;
// INFO(1) flags of the analysis.
constexpr int kRankFlag = 2;
constexpr int kFullEarlyFlag = 4;

}  // namespace

void ks30_merge_kernel_status(int& status, int kernelStatus) {
    if (status == kKernelNoSpace) return;  // once out of space, always out of space
    switch (kernelStatus) {
        case kKernelRankDeficient:
            if (status == 0 || status == kFullEarlyFlag) status += kRankFlag;
            break;
        case kKernelFullEarly:
            if (status == 0 || status == kRankFlag) status += kFullEarlyFlag;
            break;
        case kKernelBoth:
            if (status >= 0) status = kRankFlag + kFullEarlyFlag;
            break;
        case kKernelNoSpace:
            status = kKernelNoSpace;
            break;
        default:
            break;
    }
}

namespace {

// A triangular block keeps its order; its nonzero diagonal entries count towards the rank.
void analyse_triangular_block(Ks30Analysis& run, int f, int l) {
    const double zeroTolerance = std::max(0.0, run.CNTL(4));
    Vec1<int> IPTRD = run.keep.IPTRD();
    for (int j = f; j <= l; ++j) {
        if (std::abs(run.A(run.NE + IPTRD(j))) > zeroTolerance) ++run.INFO(5);
        run.rowOrder()(j) = j;
        run.columnOrder()(j) = j;
    }
}

// Block k (positions f..l) through the kernel; `analysed` counts the blocks analysed before it.
void analyse_general_block(Ks30Analysis& run, int k, int f, int l, int analysed) {
    const int NR = run.NB == 1 ? run.M : run.keep.NBLOCK(k);
    const int NC = run.keep.NBLOCK(k);
    Vec1<int> IPTRD = run.keep.IPTRD();
    const int first = IPTRD(f);
    const int NZ = IPTRD(l + 1) - first;

    // The block's row indices, local, in the upper half where the kernel works on them.
    for (int q = first; q < IPTRD(l + 1); ++q) run.IRN(run.NE + q) = run.IRN(q) - (f - 1);
    Vec1<int> IP = run.rowOrder().from(f);
    Vec1<int> IQ = run.columnOrder().from(f);
    Vec1<int> IFIRST = run.firstColumn().from(f);
    for (int j = 1; j <= NC; ++j) IQ(j) = IPTRD(f + j - 1) - first + 1;
    if (run.JOB == 2) {  // the kernel follows the given order
        for (int r = 1; r <= NR; ++r) IP(r) = r;
        for (int j = 1; j <= NC; ++j) IFIRST(j) = j;
    }
    run.INFO(7) = std::max(run.INFO(7), NR);
    run.INFO(8) += NC;
    run.INFO(9) += NZ;
    Vec1<int> kernelIcntl(run.kernel.ICNTL);
    kernelIcntl(6) = run.ICNTL(8) != 0 ? run.keep.LBLOCK(run.NB)(k) : 0;  // trailing changed columns

    int kernelInfo[kKs20InfoLength] = {};
    double kernelRinfo[kRinfoLength] = {};
    int NP = 0;
    const std::ptrdiff_t blockStart = run.NE + static_cast<std::ptrdiff_t>(first);
    // The kernel's two column work arrays start one place further on for every analysed block, so
    // that the values kept per block at their fronts are never overwritten.
    int* columnLengths = run.keep.IPTRU().at(analysed + 1);
    int* columnLinks = run.keep.IPTRL().at(analysed + 1);
    KS20AD(NR, NC, NZ, run.LA - run.NE - first + 1, run.A.at(blockStart), run.IRN.at(blockStart),
           run.JCN.at(run.NE + 1), IQ.data(), run.kernel.CNTL, run.kernel.ICNTL, IP.data(), NP, run.rowWork(1).data(),
           run.rowWork(2).data(), run.rowWork(3).data(), run.rowWork(4).data(), run.rowWork(5).data(), IFIRST.data(),
           columnLengths, columnLinks, run.columnWork().data(), kernelInfo, kernelRinfo);
    run.keep.MBLOCK(k) = NP;
    for (int r = 1; r <= NR; ++r) IP(r) += f - 1;  // back to the numbering of the whole matrix
    for (int j = 1; j <= NC; ++j) IQ(j) += f - 1;

    Vec1<int> kernel(kernelInfo);
    ks30_merge_kernel_status(run.INFO(1), kernel(1));
    run.INFO(2) += kernel(2);
    run.INFO(3) = std::max(run.INFO(3), saturate_int(std::int64_t{kernel(3)} + run.NE + first - 1));
    run.INFO(5) += kernel(5);
    run.INFO(6) += kernel(6);
    run.RINFO(1) += kernelRinfo[0];
    // What the factorization estimate needs, kept per analysed block in the IPTRL and IPTRU
    // ranges: the space the block's factorization needs and the space its factors keep.
    Vec1<int> needed = run.keep.IPTRL();
    Vec1<int> kept = run.keep.IPTRU();
    needed(analysed + 1) = kernel(4);
    kept(analysed + 1) = saturate_int(std::int64_t{kernel(4)} - 2 * std::int64_t{NR});
}

}  // namespace

int ks30_analyse_blocks(Ks30Analysis& run) {
    int analysed = 0;
    int l = run.N;
    for (int k = run.NB; k >= 1; --k) {
        const int f = l - run.keep.NBLOCK(k) + 1;
        if (run.keep.MBLOCK(k) < 0) {
            analyse_triangular_block(run, f, l);
        } else {
            analyse_general_block(run, k, f, l, analysed);
            ++analysed;
        }
        l = f - 1;
    }
    return analysed;
}

}  // namespace kelsparse
