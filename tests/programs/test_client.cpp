// A client process for the lifetime tests: activates CoKelSparse through the runtime, configures
// the object, prints the server's process id and waits until it is killed.
#include <unistd.h>

#include <cstdio>

#include "kelsparse/client.hpp"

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
    for (;;) ::pause();
}
