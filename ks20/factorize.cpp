// KS20BD: the sparse LU factorization of one matrix with a given pivot sequence.
#include "ks20/factorize.hpp"
#include "kelsparse/ks20.hpp"

namespace kelsparse {

namespace {

// Each step returns false once it has ended the call with an error, and the remaining steps,
// finish included, are then skipped; finish runs only after every step has succeeded.
void run(ks20bd::Factorize& f) {
    if (!ks20bd::start(f)) return;
    if (f.JOB == 2) {
        if (!ks20bd::refactorize(f)) return;
    } else {
        // JOB 3 marks the stored pivot rows as preferred before the columns are factorized, so the
        // column loop sees those preferences.
        if (f.JOB == 3) ks20bd::prefer_stored_pivots(f);
        if (!ks20bd::factorize_columns(f)) return;
        if (!ks20bd::finish_structure(f)) return;
    }
    ks20bd::finish(f);
}

}  // namespace

void KS20BD(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA, const double* CNTL,
            const int* ICNTL, int* IP, const int* IQ, int NP, int LFACT, double* FACT, int* IRNF, int* IPTRL,
            int* IPTRU, double* W, int* IW, int* INFO, double* RINFO) {
    ks20bd::Factorize f(M, N, NE, JOB, AA, IRNA, IPTRA, CNTL, ICNTL, IP, IQ, NP, LFACT, FACT, IRNF, IPTRL, IPTRU, W, IW,
                        INFO, RINFO);
    run(f);
}

// Runs the same steps as KS20BD, except that start() leaves out the check of IQ and the column
// starts.
void ks20bd::factorize_checked_columns(int M, int N, int NE, int JOB, const double* AA, const int* IRNA,
                                       const int* IPTRA, const double* CNTL, const int* ICNTL, int* IP, const int* IQ,
                                       int NP, int LFACT, double* FACT, int* IRNF, int* IPTRL, int* IPTRU, double* W,
                                       int* IW, int* INFO, double* RINFO) {
    ks20bd::Factorize f(M, N, NE, JOB, AA, IRNA, IPTRA, CNTL, ICNTL, IP, IQ, NP, LFACT, FACT, IRNF, IPTRL, IPTRU, W, IW,
                        INFO, RINFO);
    f.columnsChecked = true;
    run(f);
}

}  // namespace kelsparse
