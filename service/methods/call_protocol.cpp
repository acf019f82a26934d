// The call protocol of the analyses and factorizations: sizing, copies, the kernel call, the retry
// with a doubled space request, the message unit and the summary line.
#include "service/methods/call_protocol.hpp"

#include <climits>

#include "kelsparse/space_retry.hpp"
#include "service/methods/client_arrays.hpp"
#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {

int doubledRequest(int request) {
    return request > INT_MAX / 2 ? INT_MAX : 2 * request;
}

bool copyAnalysisInput(Workspace& workspace, int la, int M, int N, int NE, const double* A, const int* IRN) {
    workspace.workJCN = workspace.workIRN + la;
    if (!copiesFit(M, N, NE, la)) return false;
    copyEntries(workspace.workA, A, NE);
    copyEntries(workspace.workIRN, IRN, NE);
    return true;
}

bool CCoKelSparse::regionHasRoom(CallKind kind) const {
    const auto hasRoom = [](const WorkRegion& region) { return region.committedSize < region.reservedSize; };
    const bool integerRoom = hasRoom(workspace.intRegion);
    return kind == CallKind::analysis ? integerRoom : integerRoom || hasRoom(workspace.realRegion);
}

bool CCoKelSparse::runKernelCall(const KernelCall& call, const int* ICNTL, int* INFO) {
    const bool called = runAttempts(call, ICNTL, INFO);  // unit 91 is closed again on return
    log.appendLogLine(summaryLine(call.routine, INFO, call.M, call.N));
    return called;
}

bool CCoKelSparse::runAttempts(const KernelCall& call, const int* ICNTL, int* INFO) {
    BoundControls controls(log, ICNTL);
    int usable = 0;  // a first sizing without any usable length never reaches the kernel
    if (!sizeAttempt(call, usable, false, INFO)) return false;
    const auto attempt = [&] {
        if (call.copyIn) call.copyIn(usable);
        call.callKernel(usable, controls.data());
        if (call.afterCall) call.afterCall();
        return INFO[0];
    };
    const auto grow = [&] {
        if (!regionHasRoom(call.kind)) return false;
        laRequest = doubledRequest(laRequest);
        if (call.restore) call.restore();
        return sizeAttempt(call, usable, true, INFO);
    };
    call_growing_space(attempt, grow);
    return true;
}

bool CCoKelSparse::sizeAttempt(const KernelCall& call, int& usable, bool retry, int* INFO) {
    for (;;) {
        const SizingResult sizing = workspace.sizeWorkspace(call.M, call.N, call.NE, laRequest, call.family);
        const int length = call.kind == CallKind::analysis ? workspace.laAnalyse : workspace.laFactor;
        // Only on the first attempt: later ones size the same buffers and never shrink the lengths.
        // A usable length of 0 is a failure only when space was asked for; otherwise the kernel is
        // not called and INFO stays as sent.
        if (!sizing.buffersReady || (length == 0 && laRequest > 0)) {
            INFO[0] = kStatusWorkspaceUnavailable;
            return false;
        }
        if (length != usable) {
            usable = length;
            return true;
        }
        // A doubled request can still fall inside the pages committed already: it doubles on while
        // the region has room. Otherwise nothing more can be given: the last outcome stands.
        if (!retry || !regionHasRoom(call.kind) || laRequest == INT_MAX) return false;
        laRequest = doubledRequest(laRequest);
    }
}

void CCoKelSparse::refuseLoggedCall(LoggedRoutine routine, int status, int* INFO, int M, int N) {
    INFO[0] = status;
    log.appendLogLine(summaryLine(routine, INFO, M, N));
}

bool CCoKelSparse::admitCall(LoggedRoutine routine, int M, int N, int* INFO) {
    if (!configured) {
        log.appendLogLine(summaryLine(routine, INFO, M, N));
        return false;
    }
    if (!workspaceBuffersFit(M, N)) {
        refuseLoggedCall(routine, kStatusWorkspaceUnavailable, INFO, M, N);
        return false;
    }
    return true;
}

}  // namespace kelsparse::service
