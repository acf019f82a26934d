// CCoKelSparse: the service object behind IKelSparse, IKelSparseWorkSpaceExt and IKelSparseEngine.
//
// An object is used by one thread at a time: its reference count is a plain counter shared by all
// its interfaces, and nothing in it is locked. A server makes one for each CreateInstance of its
// client and calls them all on its main thread; a front end's own object (in process) is called on
// whichever thread its owner uses, one call at a time (the Python module holds a lock per solver).
// The kernel's message unit of the log is the process's: the kernel messages of two objects called
// at once on two threads may reach the other's log.
//
// The object owns the workspace in which the stored matrix and factors live between calls; each
// solver method copies what the client sends into it, binds the kernel's message unit to the log,
// calls one kernel routine and logs one summary line.
//
// Decisions of this object where the interface leaves room:
//   - SetConfig's working directory is taken only when it is 1 to 255 bytes long without an
//     embedded NUL and names a directory; otherwise the object's directory stays. A failed change is
//     not reported. The object keeps its directory as a descriptor (ServiceLog) and never changes
//     the current directory of the process it lives in; the server module may (ServerLock).
//   - The process id is appended to the process-id file once per directory: a SetConfig in the
//     directory where it was last appended adds nothing (a client configures again for every
//     larger space request).
//   - A second SetConfig keeps regions that hold committed memory (the stored matrix and factors stay
//     where they are; new fractions are stored but move nothing) and reserves anew when nothing has
//     been committed yet (Workspace::reserveRegions). Its "Reserve" line shows the regions in force.
//   - Before any SetConfig nothing is reserved: an analysis or factorization method then sizes
//     nothing, does not call the kernel, leaves INFO as the client sent it and logs its line.
//   - The heap buffers sized from M and N may take no more bytes than any reservation could ever
//     hold (workspaceBuffersFit in kelsparse/service.hpp, 4 GiB): an analysis or factorization
//     beyond that is refused with kStatusWorkspaceUnavailable and its line before anything is
//     allocated or copied (the temporary copies of IQ and IP included), so a declared order far
//     beyond any workspace cannot make the object take memory for it.
//   - A solver method calls the kernel only when sizeWorkspace reports buffersReady. Otherwise, or
//     when the usable length is 0 although space was asked for (nothing could be reserved or
//     committed), it sets INFO(1) to kStatusWorkspaceUnavailable and logs its line with that
//     status. When no space was ever asked for (SetConfig and the call both with an LA of 0 or
//     less) the usable length is 0 with nothing failed: the kernel is not called, INFO stays as the
//     client sent it and the line is logged from it.
//     The same status, without a kernel call, when the saved copy of IQ (KS20ADX) or IP (KS20BDX)
//     cannot be allocated, or when realBuffer cannot be grown to the length KS30CD needs.
//   - The object records which family's data the workspace holds and for which M, N (NE, NP)
//     (stored_data.hpp). A call that would read stored data that is not there, belongs to the
//     other family or to other dimensions, is refused with INFO(1) = kStatusNoStoredData without
//     reading the workspace: KS30BDX before a KS30 analysis, KS20BDX with JOB 2 or 3 before a
//     KS20 factorization, and the solves before a factorization of their family; the queries then
//     return RANK = 0 or NZPVT = 0 and leave their lists alone. A refused factorization still logs
//     its line. The solves and KS21BDX also refuse a column order IQ with an entry outside 1..N
//     (IQ(1) > 0).
//   - Only INFO(1) is written for the service's own statuses, as the kernel does on its entry errors.
//   - KS20ADX with ICNTL(7) = 2 also saves the client's row preference IP and puts it back before a
//     retry: the failed attempt has overwritten it, and the retry must see it as sent.
//   - KS30CDX grows realBuffer to the length of W that KS30CD needs for the call's M and N (any JOB
//     and TRANS) before it calls the kernel; the buffer holds nothing between calls.
//   - The retries, the copies that must fit the usable length and the doubling of the request:
//     call_protocol.hpp. The workspace-extension limit treats a factor that is not a number like
//     one below 2 (the defaults), so that the limit is always a number.
//   - Lengths the methods compute from M, N and NE are 64-bit; copies are made only for calls
//     the kernel accepts at entry, and the solves and queries run only on the dimensions of the
//     stored factors, so no client scalar makes the object read or write past its buffers.
#pragma once

#include "kelsparse/service.hpp"
#include "platform/virtual_memory.hpp"
#include "service/engines/engine_interface.hpp"
#include "service/log/service_log.hpp"
#include "service/methods/call_protocol.hpp"
#include "service/methods/stored_data.hpp"
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

// What the service object needs of the server module: the lock that keeps the process alive.
// The object holds one lock from construction to destruction.
class ServerLock {
public:
    virtual long Lock() = 0;
    virtual long Unlock() = 0;
    // After each SetConfig, with the object's working directory (a directory descriptor, or
    // AT_FDCWD). A server process makes it its own current directory; an object in a client's
    // process leaves that process's directory alone (the default).
    virtual void followWorkingDirectory(int /*directory*/) {}

protected:
    ~ServerLock() = default;
};

class CCoKelSparse final : public IKelSparse, public IKelSparseWorkSpaceExt {
public:
    // The creation function of the class object: no aggregation; the new object is asked for `iid`
    // and destroyed again when it does not have it.
    static HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object, ServerLock& serverLock,
                                  platform::VirtualMemory& memory = platform::process_virtual_memory());

    CCoKelSparse(ServerLock& serverLock, platform::VirtualMemory& memory);
    CCoKelSparse(const CCoKelSparse&) = delete;
    CCoKelSparse& operator=(const CCoKelSparse&) = delete;

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IKelSparse and IKelSparseWorkSpaceExt, one file per method in this folder
    KELSPARSE_IKELSPARSE_METHODS(KELSPARSE_OVERRIDE_METHOD)
    KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(KELSPARSE_OVERRIDE_METHOD)

    // For a reader in the same process (no interface method returns them): KEEP, and IRN and A with
    // the stored matrix and the factors of the last KS30 factorization of an M by N matrix, as the
    // solves read them. False, with nothing set, when no such factors are held.
    bool storedKs30Factors(int M, int N, const int*& KEEP, const int*& IRN, const double*& A) const;

private:
    friend class CCoKelSparseProbe;  // read-only view for the tests

    ~CCoKelSparse();  // through Release only

    // The protocol of the analyses and factorizations (call_protocol.cpp); returns whether the
    // kernel was called. `ICNTL` is the client's: the kernel gets the service's copy.
    bool runKernelCall(const KernelCall& call, const int* ICNTL, int* INFO);
    bool runAttempts(const KernelCall& call, const int* ICNTL, int* INFO);
    // Sizes the workspace for an attempt until the usable length differs from `usable` (the length
    // of the last attempt; 0 before the first), which it then takes. False when the attempt must not
    // be made: the sizing failed (INFO(1) = kStatusWorkspaceUnavailable), or the length did not grow
    // and, on a `retry`, the request cannot double on.
    bool sizeAttempt(const KernelCall& call, int& usable, bool retry, int* INFO);
    bool regionHasRoom(CallKind kind) const;
    // A method that does not reach the protocol: INFO(1) = status and the method's summary line.
    void refuseLoggedCall(LoggedRoutine routine, int status, int* INFO, int M, int N);
    // Whether an analysis or factorization on an M by N matrix may go on to its copies and the
    // protocol: only after SetConfig and within the limit on the heap buffers. Otherwise the call
    // ends here with its summary line, INFO as sent before SetConfig and INFO(1) =
    // kStatusWorkspaceUnavailable beyond the limit, nothing allocated.
    bool admitCall(LoggedRoutine routine, int M, int N, int* INFO);
    // The workspace-extension limit of KS30BDX before the factorization, and its check after it.
    void setExtensionLimit();
    void checkExtensionLimit(int* INFO, int icntl10) const;

    ULONG referenceCount = 0;
    int laRequest = 0;        // LA passed to sizeWorkspace: raised to the client's LA, doubled on a retry
    bool configured = false;  // SetConfig has reserved, or tried to
    ServiceLog log;           // logFileName
    int extFlag = 0;          // workspace extension, read by KS30BDX
    unsigned extCount = 0;
    int extLimit = 0;
    double extFactor = 0.0;
    Workspace workspace;              // ratio, oFrac, laAnalyse, laFactor, the work arrays, buffers and regions
    StoredData stored;                // which family's data the workspace holds, for which matrix
    platform::VirtualMemory& memory;  // heap of the temporary copies
    ServerLock& serverLock;
    EngineInterface engine{static_cast<IKelSparse&>(*this), *this};  // IKelSparseEngine
};

}  // namespace kelsparse::service
