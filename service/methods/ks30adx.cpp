// KS30ADX: the block-triangular analysis KS30AD; the permuted structure, the MAP and KEEP stay in
// the workspace for the factorizations.
#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr int kGivenPermutations = 2;  // JOB: the permutations come in KEEP(1..M+N)

}  // namespace

HRESULT CCoKelSparse::KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                              const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                              double* RINFO) {
    if (LA > laRequest) laRequest = LA;
    if (!admitCall(LoggedRoutine::KS30AD, M, N, INFO)) return S_OK;
    stored = StoredData{};  // the analysis overwrites the regions and KEEP
    const bool changedColumns = Vec1<const int>(ICNTL)(8) != 0;

    Workspace& w = workspace;
    const KernelCall call{
        .routine = LoggedRoutine::KS30AD,
        .family = KernelFamily::ks30,
        .kind = CallKind::analysis,
        .M = M,
        .N = N,
        .NE = NE,
        .copyIn =
            [&](int la) {
                if (!copyAnalysisInput(w, la, M, N, NE, A, IRN)) return;
                copyEntries(w.workJCN, JCN, NE);
                if (JOB == kGivenPermutations) copyEntries(w.workKEEP, KEEP, std::int64_t{M} + N);
                if (changedColumns) copyEntries(w.workIW, IW, N);
            },
        .callKernel =
            [&](int la, int* controls) {
                KS30AD(M, N, NE, JOB, la, w.workA, w.workIRN, w.workJCN, w.workKEEP, CNTL, controls, w.workIW, INFO,
                       RINFO);
            },
    };
    if (runKernelCall(call, ICNTL, INFO) && INFO[0] >= 0) {
        stored = StoredData{.kind = StoredKind::ks30Analysis, .M = M, .N = N, .NE = NE};
    }
    return S_OK;
}

}  // namespace kelsparse::service
