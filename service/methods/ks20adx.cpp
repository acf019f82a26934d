// KS20ADX: the sparse LU analysis KS20AD on the client's matrix, held column by column.
#include <algorithm>
#include <cstddef>

#include "kelsparse/ks20.hpp"
#include "kelsparse/onebased.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr int kGivenSequenceMode = 2;  // ICNTL(7): the pivot sequence comes from IFIRST and IP

}  // namespace

HRESULT CCoKelSparse::KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* /*JCN*/,
                              int* IQ, const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                              double* RINFO) {
    if (LA > laRequest) laRequest = LA;
    if (!admitCall(LoggedRoutine::KS20AD, M, N, INFO)) return S_OK;
    // A failed attempt leaves pivot positions in IQ, and with a given sequence the row file starts
    // in IP: the retry must see both as the client sent them.
    const bool givenSequence = Vec1<const int>(ICNTL)(7) == kGivenSequenceMode;
    const SavedArray savedIQ(memory, IQ, N);
    const SavedArray savedIP(memory, IP, givenSequence ? M : 0);
    if (!savedIQ.ready() || !savedIP.ready()) {
        refuseLoggedCall(LoggedRoutine::KS20AD, kStatusWorkspaceUnavailable, INFO, M, N);
        return S_OK;
    }
    stored = StoredData{};  // the analysis overwrites the regions; it keeps nothing there itself

    Workspace& w = workspace;
    const KernelCall call{
        .routine = LoggedRoutine::KS20AD,
        .family = KernelFamily::ks20,
        .kind = CallKind::analysis,
        .M = M,
        .N = N,
        .NE = NE,
        .copyIn = [&](int la) { copyAnalysisInput(w, la, M, N, NE, A, IRN); },  // the client's JCN is not read
        .callKernel =
            [&](int la, int* controls) {
                // The eight work arrays lie one after another in intBuffer: five of M, three of N.
                const std::ptrdiff_t m = std::max(M, 0), n = std::max(N, 0);
                int* const iw = w.workIW;
                KS20AD(M, N, NE, la, w.workA, w.workIRN, w.workJCN, IQ, CNTL, controls, IP, *NP, iw, iw + m, iw + 2 * m,
                       iw + 3 * m, iw + 4 * m, IFIRST, iw + 5 * m, iw + 5 * m + n, iw + 5 * m + 2 * n, INFO, RINFO);
            },
        .restore =
            [&] {
                savedIQ.restore();
                savedIP.restore();
            },
    };
    runKernelCall(call, ICNTL, INFO);
    return S_OK;
}

}  // namespace kelsparse::service
