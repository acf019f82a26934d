// CCoKelSparse: the service object behind IKelSparse and IKelSparseWorkSpaceExt.
//
// One object per server process, used on the server's main thread only: its reference count is a
// plain counter shared by both interfaces, and nothing in it is locked. The object owns the
// workspace in which the stored matrix and factors live between calls; each solver method copies
// what the client sends into it, binds the kernel's message unit to the log, calls one kernel
// routine and logs one summary line.
//
// Decisions of this object where the interface leaves room:
//   - SetConfig's working directory goes to chdir only, and only when it is 1 to 255 bytes long
//     without an embedded NUL; otherwise the current directory stays. A failed change is not reported.
//   - A second SetConfig keeps regions that hold committed memory (the stored matrix and factors stay
//     where they are; new fractions are stored but move nothing) and reserves anew when nothing has
//     been committed yet (Workspace::reserveRegions). Its "Reserve" line shows the regions in force.
//   - A solver method calls the kernel only when sizeWorkspace reports buffersReady. Otherwise, or
//     when regionsReady is false and the usable length is 0, it sets INFO(1) to
//     kStatusWorkspaceUnavailable and logs its line with that status. Before any SetConfig the
//     regions are ready with nothing to commit: the method then leaves INFO as the client sent it.
#pragma once

#include "kelsparse/service.hpp"
#include "platform/virtual_memory.hpp"
#include "service/service_log.hpp"
#include "service/workspace.hpp"

namespace kelsparse::service {

// What the service object needs of the server module: the lock that keeps the process alive.
// The object holds one lock from construction to destruction.
class ServerLock {
public:
    virtual long Lock() = 0;
    virtual long Unlock() = 0;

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

    // IKelSparse
    HRESULT SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) override;
    HRESULT KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                    const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                    double* RINFO) override;
    HRESULT KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL, int* INFO,
                    double* RINFO) override;
    HRESULT KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS, double* ERR,
                    int* INFO, double* X) override;
    HRESULT KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) override;
    HRESULT KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* JCN, int* IQ,
                    const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                    double* RINFO) override;
    HRESULT KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                    const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                    double* RINFO) override;
    HRESULT KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B, int* INFO,
                    double* X) override;
    HRESULT KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) override;
    HRESULT KS21BDX(int M, int N, const int* IQ, int NP, int* RANK, int* ROWS, int* COLS) override;

    // IKelSparseWorkSpaceExt
    HRESULT SetWorkSpace(int flag, int count, int limit, double factor) override;
    HRESULT GetWorkSpace(int* flag, int* count, int* limit, double* factor) override;

private:
    friend class CCoKelSparseProbe;  // read-only view for the tests

    ~CCoKelSparse();  // through Release only

    ULONG referenceCount = 0;
    int laRequest = 0;  // LA passed to sizeWorkspace: raised to the client's LA, doubled on a retry
    ServiceLog log;     // logFileName
    int extFlag = 0;    // workspace extension, read by KS30BDX
    unsigned extCount = 0;
    int extLimit = 0;
    double extFactor = 0.0;
    Workspace workspace;  // ratio, oFrac, laAnalyse, laFactor, the work arrays, buffers and regions
    ServerLock& serverLock;
};

}  // namespace kelsparse::service
