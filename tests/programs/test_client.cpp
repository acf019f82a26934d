// A client process for the lifetime tests: activates CoKelSparse through the runtime, configures
// the object, prints the server's process id and waits until it is killed.
//
//   kelsparse-test-client WORKDIR          idle after the configuration
//   kelsparse-test-client WORKDIR busy     then analyses a large generated matrix, a call that lasts
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/ks20.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"

namespace {

// KS20ADX on a circuit-like matrix of order 300000: a call of several seconds.
void analyse_large_matrix(kelsparse::IKelSparse& solver) {
    using namespace kelsparse;
    const tools::ColumnMatrix a = tools::to_columns(tools::circuit_like(300000, 5));
    std::vector<int> iq(a.colStart.begin(), a.colStart.end() - 1), ip(static_cast<std::size_t>(a.m), 0);
    std::vector<int> ifirst(static_cast<std::size_t>(a.n), 0), info(kKs20InfoLength, 0);
    std::vector<int> icntl(kIcntlLength, 0);
    std::vector<double> cntl(kCntlLength, 0.0), rinfo(kRinfoLength, 0.0);
    ks20_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    int np = 0;
    const int la = 20 * a.entries();
    std::printf("calling\n");
    std::fflush(stdout);
    solver.KS20ADX(a.m, a.n, a.entries(), la, a.values.data(), a.rowIndex.data(), nullptr, iq.data(), cntl.data(),
                   icntl.data(), ip.data(), &np, ifirst.data(), info.data(), rinfo.data());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelsparse;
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
    if (argc > 2 && std::strcmp(argv[2], "busy") == 0) analyse_large_matrix(*solver);
    for (;;) ::pause();
}
