// The proxies that stand for a server's objects (its class object and its service object) in the
// client, each on the connection to its server (client/connection.hpp).
//
// A proxy counts its references locally; the server counts the references the client holds
// (one per successful QueryInterface or CreateInstance). When a proxy's last reference goes, it
// gives all of its server references back in one Release and the proxy is freed. When the last
// proxy of a connection goes, the connection closes, and the server releases anything left.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "client/connection.hpp"
#include "kelsparse/engine.hpp"
#include "kelsparse/service.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

// Stands for one object of the server; answers for every interface the server object has.
class ObjectProxy final : public IClassFactory,
                          public IKelSparse,
                          public IKelSparseWorkSpaceExt,
                          public IKelSparseEngine {
public:
    ObjectProxy(std::shared_ptr<ClientConnection> connection, std::uint32_t objectId);

    // A server reference handed to this proxy (by a QueryInterface or a creation).
    void addServerReference() { ++serverReferences_; }
    const std::shared_ptr<ClientConnection>& connection() { return connection_; }
    // The interface pointer for `iid` on this proxy (no reference added); null when unknown.
    void* interfacePointer(const IID& iid);

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int lock) override;

    // The solver's interfaces: every method forwarded to the server as its list gives it.
#define KELSPARSE_FORWARD(interface, name, arguments)                                                \
    HRESULT name(KELSPARSE_PARAMETERS(arguments)) override {                                         \
        return forward(interface_index<interface>, slot::name, KELSPARSE_ARGUMENT_NAMES(arguments)); \
    }
    KELSPARSE_IKELSPARSE_METHODS(KELSPARSE_FORWARD)
    KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(KELSPARSE_FORWARD)
    KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_FORWARD)
#undef KELSPARSE_FORWARD

private:
    ~ObjectProxy() = default;
    template <std::size_t Count>
    HRESULT call(InterfaceIndex interface, std::uint32_t slotNumber, std::array<ArgumentSlot, Count> arguments) {
        return connection_->invoke(objectId_, interface, slotNumber, arguments);
    }
    template <class... Argument>
    HRESULT forward(InterfaceIndex interface, std::uint32_t slotNumber, Argument... arguments) {
        return call(interface, slotNumber, std::array{ArgumentSlot::of(arguments)...});
    }
    // A new object reference from the server (QueryInterface, CreateInstance) as an interface pointer.
    HRESULT takeObject(HRESULT result, std::uint32_t objectId, const IID& iid, void** object);

    std::shared_ptr<ClientConnection> connection_;
    std::uint32_t objectId_;
    std::atomic<std::uint32_t> references_{0};        // local references of the client
    std::atomic<std::uint32_t> serverReferences_{0};  // references the server counts for this client
};

// The class object of a server just started on `socket` (as process `processId`): a proxy holding
// the one server reference that the server's hello grants.
ObjectProxy* connect_class_object(int socket, int serverPid, int processId);

}  // namespace kelsparse::host
