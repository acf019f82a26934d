/*
 * Implements the class object's interface queries, a reference count that never frees the object,
 * creation of the service object through the module, and server locks passed on to that module.
 */
#include "server/class_factory.hpp"

#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::host {

HRESULT CClassFactory::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    return ++references_;
}

ULONG CClassFactory::Release() {
    return --references_;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An outer object may aggregate only by asking for IUnknown; an outer object with any other
    // interface is refused.
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return service::CCoKelSparse::CreateInstance(outer, iid, object, module_);
}

HRESULT CClassFactory::LockServer(int lock) {
    if (lock != 0) {
        module_.Lock();
    } else {
        module_.Unlock();
    }
    return S_OK;
}

}  // namespace kelsparse::host
