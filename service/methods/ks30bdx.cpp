// KS30BDX: the block-triangular factorization KS30BD on the structure of the last KS30ADX; new
// values of the same pattern any number of times.
#include <cstring>

#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

HRESULT CCoKelSparse::KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL,
                              int* INFO, double* RINFO) {
    // Any JOB needs the analysis; JOB 2 and 3 find out themselves which blocks still have factors.
    if (!stored.holdsKs30Analysis(M, N, NE)) {
        refuseLoggedCall(LoggedRoutine::KS30BD, kStatusNoStoredData, INFO, M, N);
        return S_OK;
    }
    if (!admitCall(LoggedRoutine::KS30BD, M, N, INFO)) return S_OK;
    setExtensionLimit();
    stored.kind = StoredKind::ks30Analysis;  // the factors are rewritten from here on
    const int icntl10 = Vec1<const int>(ICNTL)(10);

    Workspace& w = workspace;
    const KernelCall call{
        .routine = LoggedRoutine::KS30BD,
        .family = KernelFamily::ks30,
        .kind = CallKind::factorization,
        .M = M,
        .N = N,
        .NE = NE,
        .copyIn =
            [&](int la) {
                if (copiesFit(M, N, NE, la)) copyEntries(w.workA, A, NE);
                // The MAP of the analysis stays directly behind the la entries of IRN, where this
                // sizing expects it; the old and new places may overlap.
                int* const mapPlace = w.workIRN + la;
                if (w.workJCN == mapPlace) return;
                std::memmove(mapPlace, w.workJCN, static_cast<std::size_t>(NE) * sizeof(int));
                w.workJCN = mapPlace;
            },
        .callKernel =
            [&](int la, int* controls) {
                KS30BD(M, N, NE, JOB, la, w.workA, w.workIRN, w.workJCN, w.workKEEP, CNTL, controls, w.workW, w.workIW,
                       INFO, RINFO);
            },
        .afterCall = [&] { checkExtensionLimit(INFO, icntl10); },
    };
    if (runKernelCall(call, ICNTL, INFO) && INFO[0] >= 0) stored.kind = StoredKind::ks30Factors;
    return S_OK;
}

}  // namespace kelsparse::service
