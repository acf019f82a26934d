// The steps of KS30BD and the state they share during one call.
//
// IW: IW(1..M) holds the row order handed to the kernel for each block (IW(f..f+NR-1) for the block
// at positions f..l); IW(M+1..2M+2N) is the kernel's integer work array. W (M reals) is the
// kernel's real work array.
//
// The factor storage starts at position S+1 of A and IRN, S = IPTRO(N+1)-1 being the length of the
// stored matrix; the blocks' factors are packed from there, `used` places taken so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "ks30/kernel_controls.hpp"

namespace kelsparse::ks30bd {

// Statuses of KS30BD (INFO(1)).
constexpr int kStatusBadOrder = -1;       // M < 1 or N < 1
constexpr int kStatusBadEntries = -2;     // NE < 1
constexpr int kStatusShortage = -3;       // LA too small
constexpr int kStatusBadAnalysis = -5;    // KEEP, IRN or JCN not an analysis of this matrix
constexpr int kStatusBadJob = -6;         // JOB out of range
constexpr int kStatusDroppedBefore = -6;  // JOB > 1 after a factorization that dropped entries
constexpr int kStatusIncompatible = -7;   // JOB = 2 not possible for some block
constexpr int kWarningSwitched = 1;       // switched from JOB = 2 to JOB = 1
constexpr int kWarningRankDeficient = 2;  // some block is rank deficient

// Kernel statuses the block loop reacts to.
constexpr int kKernelRankDeficient = 1;
constexpr int kKernelShortage = -3;
constexpr int kKernelDroppedBefore = -6;
constexpr int kKernelSmallPivot = -8;  // -(7+j): the stored pivot of position j is too small

struct Ks30Factorization {
    Ks30Factorization(int rows, int columns, int entries, int job, int length, double* a, int* irn, const int* jcn,
                      int* keepArray, const double* cntl, const int* icntl, double* w, int* iw, int* info,
                      double* rinfo)
        : M(rows),
          N(columns),
          NE(entries),
          JOB(job),
          LA(length),
          A(a),
          IRN(irn),
          JCN(jcn),
          KEEP(keepArray),
          CNTL(cntl),
          ICNTL(icntl),
          W(w),
          IW(iw),
          INFO(info),
          RINFO(rinfo),
          keep(keepArray, rows, columns) {}

    int M, N, NE, JOB, LA;
    Vec1<double> A;
    Vec1<int> IRN;
    Vec1<const int> JCN;
    Vec1<int> KEEP;
    Vec1<const double> CNTL;
    Vec1<const int> ICNTL;
    Vec1<double> W;
    Vec1<int> IW, INFO;
    Vec1<double> RINFO;
    Ks30Keep keep;

    int NB = 1;                  // diagonal blocks
    int blockJob = 1;            // the JOB handed to the kernel; lowered to 1 by the switch
    std::int64_t used = 0;       // places of the factor storage taken by the blocks so far
    bool storageReused = false;  // a kernel call with JOB 1 or 3 has used the storage behind its block
    Ks20Controls kernel{};       // private copy of the kernel controls

    // Length of the stored matrix; the factor storage starts behind it.
    int S() const { return keep.IPTRO()(N + 1) - 1; }
    // The kernel's integer work array.
    Vec1<int> kernelWork() const { return IW.from(std::ptrdiff_t{M} + 1); }
};

// The steps in call order; a step that returns false has ended the call with an error in INFO(1).
bool check_arguments(Ks30Factorization& run);
bool check_analysis(Ks30Factorization& run);
void entry_dump(const Ks30Factorization& run);
void place_values(Ks30Factorization& run);
// The block loop. Puts NB back into KEEP before it returns, whatever the outcome.
bool factorize_blocks(Ks30Factorization& run);
void exit_dump(const Ks30Factorization& run);

// One block at positions f..l.
// A triangular block: true when every diagonal entry passes the nonzero test.
bool triangular_block_holds(const Ks30Factorization& run, int f, int l);
// The kernel JOB for general block k: the block JOB, or 1 when the block has no previous factors to
// reuse (0 when JOB 2 is asked for and not possible). `previousStart` is the block's KBLOCK before
// this call.
int kernel_job(const Ks30Factorization& run, int k, int l, int previousStart);
// One kernel call for general block k; returns the kernel status, with its INFO and RINFO.
int call_kernel(Ks30Factorization& run, int k, int f, int l, int job, int* kernelInfo, double* kernelRinfo);
// Places of the factor storage that the factors of block k (last position l) occupy.
std::int64_t block_footprint(const Ks30Factorization& run, int k, int l);
// After -3 the factors are incomplete: every block loses its previous factors.
void forget_factors(Ks30Factorization& run);

// Messages.
void error_message(const Ks30Factorization& run);
void incompatible_message(const Ks30Factorization& run);
void dropped_message(const Ks30Factorization& run);
void block_shortage_message(const Ks30Factorization& run, int k);
void switch_warning(const Ks30Factorization& run, int k);

}  // namespace kelsparse::ks30bd
