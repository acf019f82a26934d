// KS30BDX, KS30CDX and KS21ADX until the block-triangular factorization, solve and rank query are
// built into this server: each does nothing but report kStatusMethodPending in INFO(1); KS21ADX,
// which has no INFO, returns RANK = 0. The workspace is not touched.
#include "kelsparse/ks30.hpp"
#include "service/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS30BDX(int, int, int, int, const double*, const double*, const int*, int* INFO, double*) {
    INFO[0] = kStatusMethodPending;
    return S_OK;
}

HRESULT CCoKelSparse::KS30CDX(int, int, int, int, const double*, const int*, double*, double*, int* INFO, double*) {
    INFO[0] = kStatusMethodPending;
    return S_OK;
}

HRESULT CCoKelSparse::KS21ADX(int, int, int* RANK, int*, int*) {
    *RANK = 0;
    return S_OK;
}

}  // namespace kelsparse::service
