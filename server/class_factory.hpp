// The class object of CoKelSparse: creates the one service object of the process and takes or
// gives back server locks for its client. Its own reference count does not keep the process alive.
#pragma once

#include <atomic>

#include "platform/com.hpp"
#include "server/exe_module.hpp"

namespace kelsparse::host {

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(CExeModule& module) : module_(module) {}

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;  // the object lives as long as the serving loop; 0 references free nothing

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int lock) override;

private:
    CExeModule& module_;
    std::atomic<ULONG> references_{0};
};

}  // namespace kelsparse::host
