// KS20_PIVX: the pivots of the last KS20BDX, in pivot order.
#include "kelsparse/rank.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) {
    if (!stored.holdsKs20Factors(M, N, NP)) {
        *NZPVT = 0;
        return S_OK;
    }
    const Workspace& w = workspace;
    ks20_extract_pivots(M, N, NP, w.laFactor, w.workA, w.workIRN, w.workIPTRL, w.workIPTRU, *NZPVT, PIVOTS);
    return S_OK;
}

}  // namespace kelsparse::service
