// KS21BDX: the rank of the last KS20BDX factorization and the rows and columns that carry it.
#include "kelsparse/rank.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS21BDX(int M, int N, const int* IQ, int NP, int* RANK, int* ROWS, int* COLS) {
    if (!stored.holdsKs20Factors(M, N, NP) || !columnOrderInRange(IQ, N)) {
        *RANK = 0;
        return S_OK;
    }
    const Workspace& w = workspace;
    ks21_identify_lu(M, N, IQ, NP, w.laFactor, w.workIRN, w.workIPTRL, w.workIPTRU, *RANK, ROWS, COLS, w.workIW);
    return S_OK;
}

}  // namespace kelsparse::service
