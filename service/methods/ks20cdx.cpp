// KS20CDX: a solve with the factors of the last KS20BDX.
#include "kelsparse/ks20.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B,
                              int* INFO, double* X) {
    // Runs only on stored KS20 factors of this M, N and NP, with every IQ entry in range;
    // otherwise INFO(1) gets kStatusNoStoredData and X stays untouched.
    if (!stored.holdsKs20Factors(M, N, NP) || !columnOrderInRange(IQ, N)) {
        INFO[0] = kStatusNoStoredData;
        return S_OK;
    }
    const Workspace& w = workspace;
    BoundControls controls(log, ICNTL);
    // The factors left by the last successful KS20BDX are read in place, with workW as the
    // kernel's real work.
    KS20CD(M, N, controls.data(), IQ, NP, TRANS, w.laFactor, w.workA, w.workIRN, w.workIPTRL, w.workIPTRU, B, X,
           w.workW, INFO);
    return S_OK;
}

}  // namespace kelsparse::service
