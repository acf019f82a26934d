// KS21ADX: the rank of the last KS30BDX factorization and the rows and columns that carry it.
#include "kelsparse/rank.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) {
    if (!stored.holdsKs30Factors(M, N)) {
        *RANK = 0;
        return S_OK;
    }
    const Workspace& w = workspace;
    ks21_identify_btf(M, N, w.laFactor, w.workIRN, w.workKEEP, *RANK, ROWS, COLS, w.workIW);
    return S_OK;
}

}  // namespace kelsparse::service
