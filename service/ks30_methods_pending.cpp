// KS30CDX until the block-triangular solve is built into this server: it does nothing but report
// kStatusMethodPending in INFO(1). The workspace is not touched.
#include "service/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS30CDX(int, int, int, int, const double*, const int*, double*, double*, int* INFO, double*) {
    INFO[0] = kStatusMethodPending;
    return S_OK;
}

}  // namespace kelsparse::service
