// KS20BDX: the sparse LU factorization KS20BD; its factors stay in the workspace for the solves
// and queries of the family.
#include "kelsparse/ks20.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                              const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                              double* RINFO) {
    const bool readsStoredFactors = JOB == 2 || JOB == 3;  // new values on, or pivots preferred from, the last factors
    if (readsStoredFactors && !stored.holdsKs20Factors(M, N, NP)) {
        refuseLoggedCall(LoggedRoutine::KS20BD, kStatusNoStoredData, INFO, M, N);
        return S_OK;
    }
    if (!admitCall(LoggedRoutine::KS20BD, M, N, INFO)) return S_OK;
    // A failed attempt leaves row positions in IP; the retry must see the row preference as sent.
    const SavedArray savedIP(memory, IP, M);
    if (!savedIP.ready()) {
        refuseLoggedCall(LoggedRoutine::KS20BD, kStatusWorkspaceUnavailable, INFO, M, N);
        return S_OK;
    }
    stored = StoredData{};  // the factors are rewritten from here on

    Workspace& w = workspace;
    const KernelCall call{
        .routine = LoggedRoutine::KS20BD,
        .family = KernelFamily::ks20,
        .kind = CallKind::factorization,
        .M = M,
        .N = N,
        .NE = NE,
        .copyIn = nullptr,  // the kernel reads the client's matrix directly
        .callKernel =
            [&](int lfact, int* controls) {
                KS20BD(M, N, NE, JOB, AA, IRNA, IPTRA, CNTL, controls, IP, IQ, NP, lfact, w.workA, w.workIRN,
                       w.workIPTRL, w.workIPTRU, w.workW, w.workIW, INFO, RINFO);
            },
        .restore = [&] { savedIP.restore(); },
    };
    if (runKernelCall(call, ICNTL, INFO) && INFO[0] >= 0) {
        stored = StoredData{.kind = StoredKind::ks20Factors, .M = M, .N = N, .NE = NE, .NP = NP};
    }
    return S_OK;
}

}  // namespace kelsparse::service
