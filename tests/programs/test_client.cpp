// A client process for the lifetime tests: activates CoKelSparse through the runtime, configures
// the object, prints the server's process id and waits until it is killed.
//
//   kelsparse-test-client WORKDIR           idle after the configuration
//   kelsparse-test-client WORKDIR busy      then analyses a large generated matrix, a call that lasts
//                                           (its arrays travel through the shared region)
//   kelsparse-test-client WORKDIR channel   the same with a call small enough for the call channel
//                                           (the values lie in memory the server maps)
//   kelsparse-test-client WORKDIR release   releases the object and ends at once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"

namespace {

using namespace kelsparse;

void announce_call() {
    std::printf("calling\n");
    std::fflush(stdout);
}

// KS20ADX on a circuit-like matrix of order 300000: a call of several seconds.
void analyse_large_matrix(IKelSparse& solver) {
    const tools::ColumnMatrix a = tools::to_columns(tools::circuit_like(300000, 5));
    std::vector<int> iq(a.colStart.begin(), a.colStart.end() - 1), ip(static_cast<std::size_t>(a.m), 0);
    std::vector<int> ifirst(static_cast<std::size_t>(a.n), 0), info(kKs20InfoLength, 0);
    std::vector<int> icntl(kIcntlLength, 0);
    std::vector<double> cntl(kCntlLength, 0.0), rinfo(kRinfoLength, 0.0);
    ks20_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    int np = 0;
    const int la = 20 * a.entries();
    // A method's first request too large for the call channel goes through the connection, its
    // later ones through the shared region: a call refused at once (M = 0) comes first.
    solver.KS20ADX(0, a.n, a.entries(), la, a.values.data(), a.rowIndex.data(), nullptr, iq.data(), cntl.data(),
                   icntl.data(), ip.data(), &np, ifirst.data(), info.data(), rinfo.data());
    announce_call();
    solver.KS20ADX(a.m, a.n, a.entries(), la, a.values.data(), a.rowIndex.data(), nullptr, iq.data(), cntl.data(),
                   icntl.data(), ip.data(), &np, ifirst.data(), info.data(), rinfo.data());
}

// KS30ADX on a 3-D grid of order 13824 whose values lie in memory the server maps: the request (the
// row and column indices) fits the call channel, and the analysis lasts seconds.
void analyse_through_channel(IKelSparse& solver) {
    tools::CoordinateMatrix a = tools::convection_diffusion_3d(24);
    const int ne = a.entries();
    void* shared = nullptr;
    if (KelSparseSharedAlloc(&solver, static_cast<std::size_t>(ne) * sizeof(double), &shared) != S_OK) return;
    auto* values = static_cast<double*>(shared);
    std::copy(a.values.begin(), a.values.end(), values);
    std::vector<int> keep(static_cast<std::size_t>(a.m + a.n), 0), iw(static_cast<std::size_t>(a.n), 0);
    std::vector<int> icntl(kIcntlLength, 0), info(kKs30InfoLength, 0);
    std::vector<double> cntl(kCntlLength, 0.0), rinfo(kRinfoLength, 0.0);
    ks30_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    announce_call();
    solver.KS30ADX(a.m, a.n, ne, 1, 20 * ne, values, a.rows.data(), a.cols.data(), keep.data(), cntl.data(),
                   icntl.data(), iw.data(), info.data(), rinfo.data());
}

}  // namespace

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IKelSparse* solver = nullptr;
    const HRESULT result = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                                            reinterpret_cast<void**>(&solver));
    if (!succeeded(result)) {
        std::printf("activation failed 0x%08X\n", static_cast<unsigned>(result));
        return 1;
    }
    solver->SetConfig(argc > 1 ? argv[1] : ".", 0.05, 0.75, 1000);
    std::printf("%d\n", platform::server_process_id(solver));
    std::fflush(stdout);
    const char* mode = argc > 2 ? argv[2] : "idle";
    if (std::strcmp(mode, "release") == 0) {
        solver->Release();
        CoUninitialize();
        return 0;
    }
    if (std::strcmp(mode, "busy") == 0) analyse_large_matrix(*solver);
    if (std::strcmp(mode, "channel") == 0) analyse_through_channel(*solver);
    for (;;) ::pause();
}
