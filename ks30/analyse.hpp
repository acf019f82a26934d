// The steps of KS30AD and the state they share during one call.
//
// IW (6M + 3N integers) is lent out in two phases. Before the per-block analysis:
//   IW(1..N)                  changed-column flags (ICNTL(8) != 0), read by the changed-columns step
//   IW(N+1..N+max(M,N))       JOB = 2: marks of the permutation check
//   IW(N+2..2N+1)             head of the entry chain of each input column (0: empty)
//   IW(2N+2..2N+1+M)          per row: the last column in which the row was seen
//   IW(2N+M+2..2N+2M+1)       per row: position of its entry of the current column in the
//                             permuted storage (duplicates are summed there)
//   ordering of a square matrix only:
//   IW(3N+2..4N+1), IW(4N+2..5N+1)  start and length of each column of the pattern; then the
//                             node at each position and the component starts
//   IW(5N+2..6N+1)            the transversal: column matched to each row
//   IW(6N+2..7N+1), IW(7N+2..8N+1)  start and length of the column matched to each row
// During and after the per-block analysis:
//   IW(1..M)                  row pivot order of each block, then the final position of each row
//   IW(M+1..M+N)              column starts handed to the kernel, then the column at each final
//                             position
//   IW(M+N+1..M+2N)           IFIRST of each block
//   IW(M+N+1..M+3N+2)         after the last block: the column pointers IPTRD and IPTRO of the
//                             permuted storage, kept while the final ordering rewrites them
//   IW(M+2N+1..6M+2N)         five kernel work arrays of M integers
//   IW(6M+2N+1..6M+3N)        one kernel work array of N integers
#pragma once

#include <cstddef>

#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "ks30/kernel_controls.hpp"

namespace kelsparse {

struct Ks30Analysis {
    Ks30Analysis(int rows, int columns, int entries, int job, int length, double* a, int* irn, int* jcn, int* keepArray,
                 const double* cntl, const int* icntl, int* iw, int* info, double* rinfo)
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
          IW(iw),
          INFO(info),
          RINFO(rinfo),
          keep(keepArray, rows, columns) {}

    int M, N, NE, JOB, LA;
    Vec1<double> A;
    Vec1<int> IRN, JCN, KEEP;
    Vec1<const double> CNTL;
    Vec1<const int> ICNTL;
    Vec1<int> IW, INFO;
    Vec1<double> RINFO;
    Ks30Keep keep;

    int NB = 1;                              // diagonal blocks
    bool orderingCountedDuplicates = false;  // the pattern pass of the ordering counted them
    Ks20Controls kernel{};                   // private copy of the kernel controls

    // Offsets into IW are formed in the pointer range.
    std::ptrdiff_t n() const { return N; }
    std::ptrdiff_t m() const { return M; }

    // IW before the per-block analysis.
    Vec1<int> checkMark() const { return IW.from(n() + 1); }
    Vec1<int> chainHead() const { return IW.from(n() + 2); }
    Vec1<int> rowSeenIn() const { return IW.from(2 * n() + 2); }
    Vec1<int> rowStoredAt() const { return IW.from(2 * n() + m() + 2); }
    Vec1<int> patternStart() const { return IW.from(3 * n() + 2); }
    Vec1<int> patternCount() const { return IW.from(4 * n() + 2); }
    Vec1<int> nodeAt() const { return IW.from(3 * n() + 2); }     // over the pattern starts
    Vec1<int> compStart() const { return IW.from(4 * n() + 2); }  // over the pattern lengths
    Vec1<int> rowMatch() const { return IW.from(5 * n() + 2); }
    Vec1<int> nodeStart() const { return IW.from(6 * n() + 2); }
    Vec1<int> nodeCount() const { return IW.from(7 * n() + 2); }

    // IW during and after the per-block analysis.
    Vec1<int> rowOrder() const { return IW; }
    Vec1<int> columnOrder() const { return IW.from(m() + 1); }
    Vec1<int> firstColumn() const { return IW.from(m() + n() + 1); }
    Vec1<int> rowWork(int k) const { return IW.from(k * m() + 2 * n() + 1); }  // k = 1..5
    Vec1<int> columnWork() const { return IW.from(6 * m() + 2 * n() + 1); }
};

// The steps in call order; a step that returns false has ended the call with an error in INFO(1).
bool ks30_check_arguments(Ks30Analysis& run);
void ks30_entry_dump(const Ks30Analysis& run);
bool ks30_clean_input(Ks30Analysis& run);
bool ks30_choose_ordering(Ks30Analysis& run);
bool ks30_block_triangular_order(Ks30Analysis& run);
void ks30_single_block(Ks30Analysis& run);
void ks30_build_pattern(Ks30Analysis& run, int& NZ);
void ks30_order_changed_columns(Ks30Analysis& run);
void ks30_build_permuted_layout(Ks30Analysis& run);
// Returns the number of blocks handed to the kernel.
int ks30_analyse_blocks(Ks30Analysis& run);
// Merges the status of one block's kernel call into INFO(1) of the analysis.
void ks30_merge_kernel_status(int& status, int kernelStatus);
void ks30_estimate_factor_space(Ks30Analysis& run, int analysedBlocks);
void ks30_final_ordering(Ks30Analysis& run);
void ks30_report_cleaning(Ks30Analysis& run);
void ks30_exit_dump(const Ks30Analysis& run);

// Messages of KS30AD.
void ks30_error_message(const Ks30Analysis& run, int usableEntries = 0);
void ks30_out_of_range_message(const Ks30Analysis& run, int entry, int row, int column);
void ks30_duplicate_message(const Ks30Analysis& run, int position, int row, int column);

}  // namespace kelsparse
