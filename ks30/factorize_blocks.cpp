// KS30BD block loop: every diagonal block in order, triangular blocks by their diagonal, the others
// by the sparse LU kernel, with the reactions to the kernel's status.
#include <algorithm>
#include <cstdint>

#include "kelsparse/ks20.hpp"
#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

namespace {

// JOB = 2 is not possible for block k: the switch to JOB = 1 for this block and all later ones
// when ICNTL(11) allows it, else error -7. False when the call ends.
bool switch_to_job1(Ks30Factorization& run, int k) {
    if (run.ICNTL(11) != 1 || run.JOB != 2) {
        run.INFO(1) = kStatusIncompatible;
        incompatible_message(run);
        return false;
    }
    run.blockJob = 1;
    run.INFO(1) += kWarningSwitched;
    switch_warning(run, k);
    return true;
}

// A triangular block needs no factors while its diagonal holds. Otherwise it becomes a general
// block for good, or ends the call under JOB = 2. False when the call ends.
bool settle_triangular_block(Ks30Factorization& run, int k, int f, int l, bool& needsKernel) {
    for (int j = f; j <= l; ++j) run.keep.IPTRL()(j) = run.keep.IPTRU()(j) = 0;
    needsKernel = !triangular_block_holds(run, f, l);
    if (!needsKernel) {
        run.INFO(5) += run.keep.NBLOCK(k);
        return true;
    }
    // While only counting the space after a shortage, the block is sized as a general block.
    if (run.blockJob == 2 && run.INFO(1) != kStatusShortage && !switch_to_job1(run, k)) return false;
    run.keep.MBLOCK(k) = run.keep.NBLOCK(k);  // all its columns in sparse mode
    return true;
}

// The first shortage: stop at this block (ICNTL(10) = 1), or count on. Counting sizes every block
// from the start of the factor storage, this one again too: the kernel was given only what the
// earlier blocks left, and when that does not even pass its entry check it reports no more than
// that. False when the call ends.
bool first_shortage(Ks30Factorization& run, int k, int f, int l, int* kernelInfo, double* kernelRinfo) {
    run.INFO(1) = kStatusShortage;
    if (run.ICNTL(10) == 1) {
        // What this block showed it needs is the least LA that can do.
        const std::int64_t blockNeed = Vec1<const int>(kernelInfo)(4) + std::int64_t{run.S()} + run.used;
        run.INFO(4) = std::max({run.INFO(4), saturate_int(blockNeed), saturate_int(2 * std::int64_t{run.NE})});
        forget_factors(run);
        block_shortage_message(run, k);
        return false;
    }
    if (run.used > 0) {
        run.used = 0;
        call_kernel(run, k, f, l, 1, kernelInfo, kernelRinfo);
    }
    return true;
}

void record_factors(Ks30Factorization& run, int k, int l, Vec1<const int> kernelInfo) {
    run.keep.KBLOCK(k) = saturate_int(run.used + 1);
    const std::int64_t need = kernelInfo(4) + std::int64_t{run.S()} + run.used;
    run.INFO(4) = std::max(run.INFO(4), saturate_int(need));
    run.used += block_footprint(run, k, l);
    if (kernelInfo(1) == kKernelRankDeficient && (run.INFO(1) & kWarningRankDeficient) == 0) {
        run.INFO(1) += kWarningRankDeficient;
    }
}

// General block k through the kernel. False when the call ends.
bool factorize_general_block(Ks30Factorization& run, int k, int f, int l, int previousStart) {
    int job = kernel_job(run, k, l, previousStart);
    if (job == 0) {  // JOB = 2 asked for, but the block has no previous factors at this place
        if (!switch_to_job1(run, k)) return false;
        job = 1;
    }
    int kernelInfoArray[kKs20InfoLength] = {};
    double kernelRinfo[kRinfoLength] = {};
    Vec1<const int> kernelInfo(kernelInfoArray);
    int status = call_kernel(run, k, f, l, job, kernelInfoArray, kernelRinfo);
    if (job == 2 && status <= kKernelSmallPivot) {  // a stored pivot became too small
        if (!switch_to_job1(run, k)) return false;
        status = call_kernel(run, k, f, l, 1, kernelInfoArray, kernelRinfo);
    }

    if (status == kKernelDroppedBefore) {
        run.INFO(1) = kStatusDroppedBefore;
        dropped_message(run);
        return false;
    }
    if (status < 0 && status != kKernelShortage) {
        // Only a stored structure that is not the analysis of this matrix makes the kernel refuse.
        run.INFO(1) = kStatusBadAnalysis;
        error_message(run);
        return false;
    }
    if (status == kKernelShortage && run.INFO(1) != kStatusShortage &&
        !first_shortage(run, k, f, l, kernelInfoArray, kernelRinfo)) {
        return false;
    }
    if (run.INFO(1) == kStatusShortage) {  // the factors are only sized now, each from the storage start
        run.INFO(4) = saturate_int(std::int64_t{run.INFO(4)} + kernelInfo(4));
        run.used = 0;
    } else {
        record_factors(run, k, l, kernelInfo);
    }
    run.INFO(5) += kernelInfo(5);
    run.INFO(6) += kernelInfo(6);
    run.RINFO(1) += kernelRinfo[0];
    return true;
}

bool block_loop(Ks30Factorization& run) {
    int l = 0;
    for (int k = 1; k <= run.NB; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        const int previousStart = run.keep.KBLOCK(k);  // block 1: the slot that held NB
        run.keep.KBLOCK(k) = 0;
        bool needsKernel = true;
        if (run.keep.MBLOCK(k) < 0 && !settle_triangular_block(run, k, f, l, needsKernel)) return false;
        if (needsKernel && !factorize_general_block(run, k, f, l, previousStart)) return false;
    }
    return true;
}

}  // namespace

bool factorize_blocks(Ks30Factorization& run) {
    const bool completed = block_loop(run);
    run.keep.NB() = run.NB;  // the slot of block 1 holds NB between the calls
    return completed;
}

}  // namespace kelsparse::ks30bd
