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
#pragma once

#include "kelsparse/service.hpp"
#include "platform/com_runtime.hpp"
