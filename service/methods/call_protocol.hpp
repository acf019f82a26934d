// The protocol that every analysis and factorization method follows around its kernel routine.
//
// For each attempt: size the workspace for the space request; stop when the usable length is 0
// (nothing reserved); make the method's copies; call the kernel; and when it reports INFO(1) = -3
// while the region of the retry condition still has reserved space left, double the request, put
// back what the failed attempt changed in the client's arrays, and try again (call_growing_space of
// kelsparse/space_retry.hpp, with the sizing as the way to grow). Unit 91 is bound to the log for all
// attempts; one summary line follows them.
//
// Decisions of the protocol:
//   - A retry whose sizing does not grow the usable length is not the end while the region has
//     reserved space left: a small request doubled can still lie inside the pages committed
//     already, so the request doubles on (without a kernel call) until the usable length grows, the
//     region is fully committed or the request is the largest int. Then the -3 stands.
//   - When the first sizing cannot give the heap buffers, or gives no usable length although space
//     was asked for (the reservation or the commit failed, or the address space had nothing left
//     to reserve), INFO(1) becomes kStatusWorkspaceUnavailable and the kernel is not called. When
//     no space was ever asked for (every LA 0 or less) the usable length is 0 without a failure:
//     the kernel is not called and INFO stays as the client sent it. Calls before any SetConfig,
//     and calls whose heap buffers exceed the limit, never reach the protocol (admitCall).
//   - A commit that fails on a retry leaves the usable length where it was: the request doubles up
//     to the largest int (at most 31 sizings) and the -3 of the last attempt stands.
//   - The copies into the regions are made only when NE fits the usable length; otherwise the
//     kernel's own entry check reports the short LA (-3) without reading them, and the retry grows
//     the space.
#pragma once

#include <algorithm>
#include <array>
#include <functional>

#include "kelsparse/kernel.hpp"
#include "service/log/service_log.hpp"
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

enum class CallKind {
    analysis,       // LA = laAnalyse; retried while the integer region has reserved space left
    factorization,  // LA = laFactor; retried while either region has reserved space left
};

// What one method adds to the protocol. The hooks receive the usable length of the attempt.
struct KernelCall {
    LoggedRoutine routine;
    KernelFamily family;
    CallKind kind;
    int M, N, NE;
    std::function<void(int usableLength)> copyIn{};                // optional: before each attempt
    std::function<void(int usableLength, int* ICNTL)> callKernel;  // ICNTL: the service's copy
    std::function<void()> afterCall{};                             // optional: check of the outcome
    std::function<void()> restore{};                               // optional: before a retry
};

// The request of the next attempt: twice the last one, at most the largest int.
int doubledRequest(int request);

// Before each attempt of an analysis: workJCN placed behind the usable length `la` of workIRN, and
// the client's A(1..NE) and IRN(1..NE) copied to workA and workIRN when the copies fit (they do
// not for calls the kernel rejects at entry). Returns whether they were copied.
bool copyAnalysisInput(Workspace& workspace, int la, int M, int N, int NE, const double* A, const int* IRN);

// The service's own copy of the client's ICNTL with the kernel's message streams bound to the log
// (unit 91 in ICNTL(1) and ICNTL(2), or -91 when the log cannot be opened) for the life of the
// object. The client's values of ICNTL(1) and ICNTL(2) are never used.
class BoundControls {
public:
    BoundControls(const ServiceLog& log, const int* ICNTL) : log_(log) {
        std::copy(ICNTL, ICNTL + kIcntlLength, entries_.begin());
        log_.bindMessageUnit(entries_.data());
    }
    ~BoundControls() { log_.releaseMessageUnit(entries_.data()); }
    BoundControls(const BoundControls&) = delete;
    BoundControls& operator=(const BoundControls&) = delete;

    int* data() { return entries_.data(); }

private:
    const ServiceLog& log_;
    std::array<int, kIcntlLength> entries_{};
};

}  // namespace kelsparse::service
