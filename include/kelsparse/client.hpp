// What a client program needs to use the server: the interfaces IKelSparse and
// IKelSparseWorkSpaceExt with their identifiers, and the runtime calls that activate CoKelSparse in
// its own server process.
//
//     kelsparse::CoInitializeEx(nullptr, kelsparse::COINIT_APARTMENTTHREADED);
//     kelsparse::IKelSparse* solver = nullptr;
//     HRESULT hr = kelsparse::CoCreateInstance(kelsparse::CLSID_CoKelSparse, nullptr,
//                                              kelsparse::CLSCTX_LOCAL_SERVER, kelsparse::IID_IKelSparse,
//                                              reinterpret_cast<void**>(&solver));
//     ... solver->SetConfig(...), solver->KS30ADX(...), ...
//     solver->Release();
//     kelsparse::CoUninitialize();
//
// The class must be registered (`KelSparseExe -RegServer`) in the registry the client reads:
// the file named by KELSPARSE_REGISTRY, else the per-user default.
//
// Arrays of doubles that a client fills and reads again on every call (the values of a
// refactorization, right-hand sides, solutions) can live in memory from KelSparseSharedAlloc: the
// server then works on them where they lie, instead of receiving a copy and sending the results back.
#pragma once

#include <cstddef>

#include "kelsparse/service.hpp"
#include "runtime/com_runtime.hpp"

namespace kelsparse {

// `bytes` (rounded up to whole pages) of memory, 8-byte aligned, that the server of `object` maps
// too: any array of doubles passed to a method of that server which lies wholly in it is used
// there, not copied. Arrays of integers are always copied. The memory can be used with any object
// (for one in this process it is ordinary memory; if the server cannot map it, calls copy as
// usual), and stays valid until KelSparseSharedFree, also after the object has been released.
// E_POINTER (null argument), E_INVALIDARG (0 bytes or more than 1 GiB), E_OUTOFMEMORY,
// RPC_E_DISCONNECTED (the server has gone), RPC_E_TIMEOUT (the server did not answer within the
// call time limit, below, and was ended).
HRESULT KelSparseSharedAlloc(IUnknown* object, std::size_t bytes, void** memory);
// Frees memory from KelSparseSharedAlloc (null: nothing); E_INVALIDARG for any other pointer.
HRESULT KelSparseSharedFree(void* memory);

// A time limit for every later call on the connection of `object` (that of every proxy of the same
// server, the class object's included); `seconds` <= 0 removes it. There is none by default: a call
// waits as long as its server works. A call that has not ended within the limit fails with
// RPC_E_TIMEOUT, and the server process is ended (killed and reaped), so that nothing of it is left
// and every later call on its proxies returns RPC_E_DISCONNECTED. For an object in this process
// (not a server's proxy) there is no connection: S_OK without effect. E_POINTER (null object),
// E_INVALIDARG (`seconds` is not a number).
HRESULT KelSparseSetCallTimeLimit(IUnknown* object, double seconds);  // seconds <= 0: no limit (default)

}  // namespace kelsparse
