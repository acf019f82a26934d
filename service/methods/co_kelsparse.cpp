// Identity and lifetime of the service object.
#include "service/methods/co_kelsparse.hpp"

#include <new>

namespace kelsparse::service {

HRESULT CCoKelSparse::CreateInstance(IUnknown* outer, const IID& iid, void** object, ServerLock& serverLock,
                                     platform::VirtualMemory& memory) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    CCoKelSparse* created = new (std::nothrow) CCoKelSparse(serverLock, memory);
    if (created == nullptr) return E_OUTOFMEMORY;
    created->AddRef();  // held for the lookup, so that a failed lookup destroys the object
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

CCoKelSparse::CCoKelSparse(ServerLock& lock, platform::VirtualMemory& heap)
    : workspace(heap), memory(heap), serverLock(lock) {
    serverLock.Lock();
}

CCoKelSparse::~CCoKelSparse() {
    workspace.releaseWorkspace(log);
    serverLock.Unlock();
}

HRESULT CCoKelSparse::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IKelSparse) {
        *object = static_cast<IKelSparse*>(this);
    } else if (iid == IID_IKelSparseWorkSpaceExt) {
        *object = static_cast<IKelSparseWorkSpaceExt*>(this);
    } else if (iid == IID_IKelSparseEngine) {
        *object = static_cast<IKelSparseEngine*>(&engine);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CCoKelSparse::AddRef() {
    return ++referenceCount;
}

// The extra server lock keeps the process from starting its shutdown while the destruction runs.
ULONG CCoKelSparse::Release() {
    const ULONG remaining = --referenceCount;
    if (remaining == 0) {
        ServerLock& lock = serverLock;
        lock.Lock();
        delete this;
        lock.Unlock();
    }
    return remaining;
}

}  // namespace kelsparse::service
