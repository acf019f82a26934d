/*
 * Implements ObjectProxy's IUnknown and IClassFactory methods by calling the server object on the
 * proxy's connection, and builds the first proxy for a new server's class object. QueryInterface
 * and CreateInstance get back a server object id, which takeObject turns into the connection's
 * proxy for it, counting one server reference and one local reference. When the local count
 * reaches zero, Release returns all server references in a single call, drops the proxy from the
 * connection and deletes it.
 */
#include "client/proxy.hpp"

namespace kelsparse::host {
namespace {

using S = ArgumentSlot;

}  // namespace

ObjectProxy::ObjectProxy(std::shared_ptr<ClientConnection> connection, std::uint32_t objectId)
    : connection_(std::move(connection)), objectId_(objectId) {}

void* ObjectProxy::interfacePointer(const IID& iid) {
    if (iid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<IKelSparse*>(this));
    if (iid == IID_IClassFactory) return static_cast<IClassFactory*>(this);
    if (iid == IID_IKelSparse) return static_cast<IKelSparse*>(this);
    if (iid == IID_IKelSparseWorkSpaceExt) return static_cast<IKelSparseWorkSpaceExt*>(this);
    if (iid == IID_IKelSparseEngine) return static_cast<IKelSparseEngine*>(this);
    return nullptr;
}

// The server reference is counted before the interface is looked up. When the interface is
// unknown, the Release that follows can then return it to the server, if that was the proxy's last
// local reference.
HRESULT ObjectProxy::takeObject(HRESULT result, std::uint32_t objectId, const IID& iid, void** object) {
    if (!succeeded(result)) return result;
    ObjectProxy* proxy = connection_->proxyFor(objectId);
    proxy->addServerReference();
    void* pointer = proxy->interfacePointer(iid);
    proxy->AddRef();
    if (pointer == nullptr) {  // an interface this runtime cannot stand for: give the reference back
        proxy->Release();
        return E_NOINTERFACE;
    }
    *object = pointer;
    return S_OK;
}

HRESULT ObjectProxy::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Interfaces the table does not describe are refused locally, with no call to the server.
    if (find_interface(iid) == nullptr) return E_NOINTERFACE;
    std::uint32_t objectId = 0;
    const HRESULT result =
        call(InterfaceIndex::Unknown, slot::QueryInterface, std::array{S::in(iid), S::inOut(&objectId)});
    return takeObject(result, objectId, iid, object);
}

ULONG ObjectProxy::AddRef() {
    return ++references_;
}

ULONG ObjectProxy::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        // exchange(0) takes every server reference at once, so they go back in one call.
        const auto given = static_cast<int>(serverReferences_.exchange(0));
        if (given > 0) call(InterfaceIndex::Unknown, slot::Release, std::array{S::in(given)});
        connection_->forget(objectId_);
        delete this;
    }
    return left;
}

HRESULT ObjectProxy::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::uint32_t objectId = 0;
    const HRESULT result = call(InterfaceIndex::ClassFactory, slot::CreateInstance,
                                std::array{S::in(outer != nullptr ? 1 : 0), S::in(iid), S::inOut(&objectId)});
    return takeObject(result, objectId, iid, object);
}

HRESULT ObjectProxy::LockServer(int lock) {
    return call(InterfaceIndex::ClassFactory, slot::LockServer, std::array{S::in(lock)});
}

ObjectProxy* connect_class_object(int socket, int serverPid, int processId) {
    auto connection = std::make_shared<ClientConnection>(socket, serverPid, processId);
    ObjectProxy* proxy = connection->proxyFor(0);
    proxy->addServerReference();
    proxy->AddRef();
    return proxy;
}

}  // namespace kelsparse::host
