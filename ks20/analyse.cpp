// KS20AD: chooses a pivot sequence for a sparse matrix by Markowitz threshold pivoting on a
// working copy, until the active submatrix is dense enough for full processing.
#include "ks20/analyse.hpp"
#include "kelsparse/ks20.hpp"

namespace kelsparse {

// Entry point with the default long-line policy; all work is done by ks20_analyse.
void KS20AD(int M, int N, int NE, int LA, double* A, int* IRN, int* JCN, int* IQ, const double* CNTL, const int* ICNTL,
            int* IP, int& NP, int* COLHEAD, int* ROWLEN, int* ROWPREV, int* ROWNEXT, int* IW, int* IFIRST, int* COLLEN,
            int* COLPREV, int* COLNEXT, int* INFO, double* RINFO) {
    ks20_analyse(LongLinePolicy{}, M, N, NE, LA, A, IRN, JCN, IQ, CNTL, ICNTL, IP, NP, COLHEAD, ROWLEN, ROWPREV,
                 ROWNEXT, IW, IFIRST, COLLEN, COLPREV, COLNEXT, INFO, RINFO);
}

void ks20_analyse(const LongLinePolicy& policy, int M, int N, int NE, int LA, double* A, int* IRN, int* JCN, int* IQ,
                  const double* CNTL, const int* ICNTL, int* IP, int& NP, int* COLHEAD, int* ROWLEN, int* ROWPREV,
                  int* ROWNEXT, int* IW, int* IFIRST, int* COLLEN, int* COLPREV, int* COLNEXT, int* INFO,
                  double* RINFO) {
    // Analysis and its ActiveStorage wrap the caller's arrays as one-based views. M, N and LA go
    // into both because the storage code reads its own copies.
    Analysis an;
    an.store.longLines = policy;
    an.M = M;
    an.N = N;
    an.NE = NE;
    an.LA = LA;
    an.CNTL = CNTL;
    an.ICNTL = ICNTL;
    an.IW = IW;
    an.INFO = INFO;
    an.RINFO = RINFO;
    ActiveStorage& s = an.store;
    s.M = M;
    s.N = N;
    s.LA = LA;
    s.A = A;
    s.IRN = IRN;
    s.JCN = JCN;
    s.IQ = IQ;
    s.IP = IP;
    s.COLLEN = COLLEN;
    s.ROWLEN = ROWLEN;
    s.COLHEAD = COLHEAD;
    s.COLPREV = COLPREV;
    s.COLNEXT = COLNEXT;
    s.IFIRST = IFIRST;
    s.ROWPREV = ROWPREV;
    s.ROWNEXT = ROWNEXT;
    // Set first, so every early error return leaves NP at 0.
    NP = 0;

    // Each setup step reports its own error in INFO(1) and returns false; the run then ends
    // without the finishing step.
    if (!ks20_analyse_start(an, IFIRST)) return;
    if (!ks20_analyse_build_lists(an)) return;
    // Each step places one column, so there are at most N steps. The density test runs before a
    // pivot is sought.
    for (int step = 1; step <= N; ++step) {
        if (ks20_analyse_density_switch(an)) break;
        const PivotChoice pivot =
            an.mode == kModeGiven ? ks20_analyse_given_pivot(an, IFIRST, step) : ks20_analyse_markowitz_search(an);
        // A negative status raised during the search ends the run here.
        if (an.INFO(1) < 0) return;
        if (pivot.column == 0) {  // no acceptable pivot: the rest goes to full processing
            // Adding keeps the status combinable: the rank warning 1 that the finishing step may
            // add makes it 3.
            an.INFO(1) += kKs20adNoPivot;
            ks20_analyse_warn_no_pivot(an);
            break;
        }
        // The elimination has already set the -3 status and printed the message.
        if (ks20_analyse_eliminate(an, pivot) == StepOutcome::kError) return;
    }
    // Reached after all N steps, or after a break for density or for want of a pivot.
    ks20_analyse_finish(an, NP);
}

}  // namespace kelsparse
