// The nine solver methods until their kernel routines are built in: each does nothing but report
// kStatusMethodPending in INFO(1), with the rest of the INFO entries it owns set to 0. Methods
// without INFO leave their outputs alone.
#include "kelsparse/ks20.hpp"
#include "service/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr int kKs30InfoLength = 20;

void reportPending(int* INFO, int length) {
    if (INFO == nullptr) return;
    for (int i = 1; i < length; ++i) INFO[i] = 0;
    INFO[0] = kStatusMethodPending;
}

}  // namespace

HRESULT CCoKelSparse::KS30ADX(int, int, int, int, int, const double*, const int*, const int*, const int*, const double*,
                              const int*, const int*, int* INFO, double*) {
    reportPending(INFO, kKs30InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS30BDX(int, int, int, int, const double*, const double*, const int*, int* INFO, double*) {
    reportPending(INFO, kKs30InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS30CDX(int, int, int, int, const double*, const int*, double*, double*, int* INFO, double*) {
    reportPending(INFO, kKs30InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS21ADX(int, int, int*, int*, int*) {
    return S_OK;
}

HRESULT CCoKelSparse::KS20ADX(int, int, int, int, const double*, const int*, const int*, int*, const double*,
                              const int*, int*, int*, int*, int* INFO, double*) {
    reportPending(INFO, kKs20InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS20BDX(int, int, int, int, const double*, const int*, const int*, const double*, const int*,
                              int*, const int*, int, int* INFO, double*) {
    reportPending(INFO, kKs20InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS20CDX(int, int, const int*, const int*, int, int, const double*, int* INFO, double*) {
    reportPending(INFO, kKs20InfoLength);
    return S_OK;
}

HRESULT CCoKelSparse::KS20_PIVX(int, int, int, int*, double*) {
    return S_OK;
}

HRESULT CCoKelSparse::KS21BDX(int, int, const int*, int, int*, int*, int*) {
    return S_OK;
}

}  // namespace kelsparse::service
