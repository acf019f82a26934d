// Memory for a client's arrays of doubles that its server maps too, so that calls name the arrays
// instead of copying them. Every allocation is a sealed memory file of its own; the table below
// keeps it until the client frees it, which may be after the object (and its connection) are gone.
#include <map>
#include <memory>
#include <mutex>

#include "client/proxy.hpp"
#include "kelsparse/client.hpp"

namespace kelsparse {
namespace {

struct Allocation {
    std::shared_ptr<platform::SharedRegion> region;
    std::weak_ptr<host::ClientConnection> connection;  // none: the server did not map it, or no server
    std::uint32_t id = 0;
};

std::mutex allocationsMutex;
std::map<const void*, Allocation>& allocations() {
    static auto* table = new std::map<const void*, Allocation>;  // outlives every static destructor
    return *table;
}

}  // namespace

HRESULT KelSparseSharedAlloc(IUnknown* object, std::size_t bytes, void** memory) {
    if (memory == nullptr || object == nullptr) return E_POINTER;
    *memory = nullptr;
    if (bytes == 0 || bytes > platform::kMaxFrameBody) return E_INVALIDARG;
    std::shared_ptr<platform::SharedRegion> region = platform::SharedRegion::create(bytes);
    if (region == nullptr) return E_OUTOFMEMORY;
    Allocation allocation{region, {}, 0};
    // Only this runtime's proxies are ObjectProxy: an object in this process gets plain memory.
    if (auto* proxy = dynamic_cast<host::ObjectProxy*>(object); proxy != nullptr) {
        const HRESULT offered = proxy->connection()->place(region, allocation.id);
        if (offered == RPC_E_DISCONNECTED || offered == RPC_E_SERVERFAULT || offered == RPC_E_TIMEOUT) return offered;
        // A server that could not map it still serves the calls: their arrays are then copied.
        if (offered == S_OK) allocation.connection = proxy->connection();
    }
    *memory = region->data();
    std::lock_guard<std::mutex> guard(allocationsMutex);
    allocations().emplace(region->data(), std::move(allocation));
    return S_OK;
}

HRESULT KelSparseSharedFree(void* memory) {
    if (memory == nullptr) return S_OK;
    Allocation allocation;
    {
        std::lock_guard<std::mutex> guard(allocationsMutex);
        const auto found = allocations().find(memory);
        if (found == allocations().end()) return E_INVALIDARG;
        allocation = std::move(found->second);
        allocations().erase(found);
    }
    if (const auto connection = allocation.connection.lock(); connection != nullptr) connection->unplace(allocation.id);
    return S_OK;
}

}  // namespace kelsparse
