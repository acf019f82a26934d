// The call time limit of a client's connection to its server.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "client/proxy.hpp"
#include "kelsparse/client.hpp"

namespace kelsparse {
namespace {

// A limit this long is no limit (and still fits the clock's nanoseconds).
constexpr double kLongestLimitSeconds = 1e9;

}  // namespace

HRESULT KelSparseSetCallTimeLimit(IUnknown* object, double seconds) {
    if (object == nullptr) return E_POINTER;
    if (std::isnan(seconds)) return E_INVALIDARG;
    // Only this runtime's proxies are ObjectProxy: an object in this process has no connection.
    auto* proxy = dynamic_cast<host::ObjectProxy*>(object);
    if (proxy == nullptr) return S_OK;
    std::chrono::nanoseconds limit{0};
    if (seconds > 0 && seconds < kLongestLimitSeconds) {
        const auto exact = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        limit = std::max(exact, std::chrono::nanoseconds(1));  // a positive limit, however short, is one
    }
    proxy->connection()->setCallTimeLimit(limit);
    return S_OK;
}

}  // namespace kelsparse
