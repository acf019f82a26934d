// The workspace-extension limit of KS30BDX: how many factor entries a factorization may need
// before it is reported as kStatusExtensionLimit instead of growing the workspace.
#include <algorithm>

#include "kelsparse/kernel.hpp"
#include "kelsparse/kernel_status.hpp"
#include "kelsparse/onebased.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr double kMinExtensionFactor = 2.0;
constexpr unsigned kMinExtensionCount = 2;
constexpr double kDefaultExtensionFactor = 15.0;
constexpr int kStopAtShortage = 1;  // ICNTL(10): the factorization stopped at the first block that did not fit

}  // namespace

// A factor or count too small (a factor that is not a number included) sets the default factor and
// switches the check off; the limit is never above the usable length of the last sizing.
void CCoKelSparse::setExtensionLimit() {
    if (!(extFactor >= kMinExtensionFactor) || extCount < kMinExtensionCount) {
        extFactor = kDefaultExtensionFactor;
        extFlag = 0;
    }
    extLimit = std::min(workspace.laFactor, saturate_int(extFactor * extCount));
}

void CCoKelSparse::checkExtensionLimit(int* INFO, int icntl10) const {
    if (extFlag == 0) return;
    const Vec1<int> info(INFO);
    const bool stoppedShort = info(1) == status::kShortOfSpace && icntl10 == kStopAtShortage;
    if (stoppedShort || info(4) > extLimit) info(1) = kStatusExtensionLimit;
}

}  // namespace kelsparse::service
