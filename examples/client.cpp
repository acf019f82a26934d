// A client of the KelSparse server: activates CoKelSparse in its own server process, configures the
// object, analyses, factorizes and solves a small system with the block-triangular methods, then
// refactorizes new values and solves again with its arrays in memory the server shares, and
// releases the object. The class must be registered (`kelsparse register`, or
// `KelSparseExe -RegServer`) in the registry this program reads: the file KELSPARSE_REGISTRY names,
// else the per-user default.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/controls.hpp"
#include "kelsparse/kernel.hpp"

using namespace kelsparse;

// A call reached the object (the outcome of the kernel is in INFO(1): negative is an error).
bool ok(HRESULT result, const int* INFO, const char* method) {
    if (!succeeded(result)) std::fprintf(stderr, "%s: the call failed, result 0x%08X\n", method, unsigned(result));
    if (succeeded(result) && INFO[0] < 0) std::fprintf(stderr, "%s: INFO(1) = %d\n", method, INFO[0]);
    return succeeded(result) && INFO[0] >= 0;
}

int main() {
    // A 5 x 5 unsymmetric matrix in coordinate form (indices from 1), and b = A (1, ..., 1).
    const int M = 5, N = 5, NE = 11;
    const std::vector<double> A = {4, 1, 1, 4, 3, 1, 2, 1, 1, 1, 5};
    const std::vector<int> IRN = {1, 2, 1, 2, 3, 3, 4, 4, 5, 5, 5};
    const std::vector<int> JCN = {1, 1, 2, 2, 3, 4, 4, 5, 1, 4, 5};
    const std::vector<double> b0 = {5, 5, 4, 3, 7};
    std::vector<double> b = b0;  // the solve with refinement works on it

    // The default controls of the block-triangular methods (the object's log receives the kernel's
    // messages at print level ICNTL(3) = 2).
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    default_ks30_controls(CNTL, ICNTL);
    int INFO[20] = {};  // INFO(1..20) of the block-triangular methods
    double RINFO[kRinfoLength] = {};

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IKelSparse* solver = nullptr;
    const HRESULT activated = CoCreateInstance(CLSID_CoKelSparse, nullptr, CLSCTX_LOCAL_SERVER, IID_IKelSparse,
                                               reinterpret_cast<void**>(&solver));
    if (!succeeded(activated)) {
        std::fprintf(stderr, "CoKelSparse cannot be activated (result 0x%08X): is it registered?\n",
                     unsigned(activated));
        CoUninitialize();
        return 1;
    }

    // The object's working directory (its log, KelSparseExe.out, goes there) and its defaults.
    bool solved = succeeded(solver->SetConfig(std::filesystem::current_path().string(), 0.05, 0.75, 0));
    std::vector<int> KEEP(M + N), IW(N);  // read only with JOB = 2 and ICNTL(8) != 0
    solved = solved && ok(solver->KS30ADX(M, N, NE, 1, 3 * NE, A.data(), IRN.data(), JCN.data(), KEEP.data(), CNTL,
                                          ICNTL, IW.data(), INFO, RINFO),
                          INFO, "KS30ADX");
    solved = solved && ok(solver->KS30BDX(M, N, NE, 1, A.data(), CNTL, ICNTL, INFO, RINFO), INFO, "KS30BDX");
    std::vector<double> x(N);  // max(M, N) places
    double ERR[3] = {};
    solved = solved && ok(solver->KS30CDX(M, N, 0, 4, CNTL, ICNTL, b.data(), ERR, INFO, x.data()), INFO, "KS30CDX");
    const auto print = [&](const double* solution) {
        std::printf("x =");
        for (int j = 0; j < N; ++j) std::printf(" %.15g", solution[j]);
        std::printf("\nbackward errors %.2e %.2e, forward error estimate %.2e\n", ERR[0], ERR[1], ERR[2]);
    };
    if (solved) print(x.data());

    // The same pattern with new values, as a simulation's next step: the values, the right-hand side
    // and the solution kept in memory the server works on where it lies (no copies either way).
    double* shared[3] = {};  // values (NE), right-hand side (M), solution (max(M, N))
    const int lengths[3] = {NE, M, N};
    for (int k = 0; k < 3 && solved; ++k) {
        solved =
            succeeded(KelSparseSharedAlloc(solver, lengths[k] * sizeof(double), reinterpret_cast<void**>(&shared[k])));
    }
    if (solved) {
        for (int k = 0; k < NE; ++k) shared[0][k] = 2 * A[k];
        for (int i = 0; i < M; ++i) shared[1][i] = 2 * b0[i];
        solved = ok(solver->KS30BDX(M, N, NE, 2, shared[0], CNTL, ICNTL, INFO, RINFO), INFO, "KS30BDX") &&
                 ok(solver->KS30CDX(M, N, 0, 4, CNTL, ICNTL, shared[1], ERR, INFO, shared[2]), INFO, "KS30CDX");
        if (solved) print(shared[2]);
    }

    solver->Release();  // the server process ends a few seconds later
    // Shared memory may be freed before or after the release.
    for (double* memory : shared) KelSparseSharedFree(memory);
    CoUninitialize();
    return solved ? 0 : 1;
}
