// IKelSparseWorkSpaceExt: the four values that cap the block-triangular factorization's storage.
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

// All four values are stored exactly as given, with no range checks.
HRESULT CCoKelSparse::SetWorkSpace(int flag, int count, int limit, double factor) {
    extFlag = flag;
    // A negative count is kept as a large unsigned value, which GetWorkSpace converts back to int.
    extCount = static_cast<unsigned>(count);
    extLimit = limit;
    extFactor = factor;
    return S_OK;
}

HRESULT CCoKelSparse::GetWorkSpace(int* flag, int* count, int* limit, double* factor) {
    // Any output pointer may be null, and that value is then skipped.
    if (flag != nullptr) *flag = extFlag;
    if (count != nullptr) *count = static_cast<int>(extCount);
    if (limit != nullptr) *limit = extLimit;
    if (factor != nullptr) *factor = extFactor;
    return S_OK;
}

}  // namespace kelsparse::service
