// KS30CDX: a solve with the factors of the last KS30BDX, with iterative refinement and error
// estimates as JOB asks.
#include <algorithm>
#include <cstdint>

#include "kelsparse/ks30.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr int kLastSolveJob = 4;

// The W that KS30CD needs for the largest of its JOBs, plain or transposed.
std::int64_t solveWorkLength(int M, int N) {
    std::int64_t length = 0;
    for (int trans : {0, 1}) {
        for (int job = 1; job <= kLastSolveJob; ++job)
            length = std::max(length, ks30_solve_work_length(M, N, trans, job));
    }
    return length;
}

}  // namespace

HRESULT CCoKelSparse::KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS,
                              double* ERR, int* INFO, double* X) {
    if (!stored.holdsKs30Factors(M, N)) {
        INFO[0] = kStatusNoStoredData;
        return S_OK;
    }
    if (!workspace.growRealBuffer(solveWorkLength(M, N))) {
        INFO[0] = kStatusWorkspaceUnavailable;
        return S_OK;
    }
    const Workspace& w = workspace;
    BoundControls controls(log, ICNTL);
    KS30CD(M, N, TRANS, JOB, w.laFactor, w.workA, w.workIRN, w.workKEEP, CNTL, controls.data(), RHS, X, ERR, w.workW,
           w.workIW, INFO);
    return S_OK;
}

bool CCoKelSparse::storedKs30Factors(int M, int N, const int*& KEEP, const int*& IRN, const double*& A) const {
    if (!stored.holdsKs30Factors(M, N)) return false;
    KEEP = workspace.workKEEP;
    IRN = workspace.workIRN;
    A = workspace.workA;
    return true;
}

}  // namespace kelsparse::service
