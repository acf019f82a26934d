// The solver service's interfaces: IKelSparse and IKelSparseWorkSpaceExt of the class CoKelSparse.
//
// Every method returns S_OK; the outcome of a kernel call reaches the client only through INFO and
// the other output arrays. Arrays are pointers to element 1 of 1-based kernel arrays; their lengths
// travel with the call (the lengths noted below are those the service and the kernel read or write).
// Arrays marked "in" are not sent back to the client, even where the kernel uses them as work space.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com.hpp"

namespace kelsparse {

// The class and its interfaces share the last four groups of their identifiers; the first group of
// the type library is the class's plus one, IKelSparse's plus two, IKelSparseWorkSpaceExt's plus three.
constexpr CLSID CLSID_CoKelSparse = {0xED1633ED, 0xA302, 0x4777, {0xAC, 0x56, 0xFE, 0x32, 0x9C, 0x11, 0x34, 0xE4}};
constexpr GUID LIBID_KelSparseServer = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 1);
constexpr IID IID_IKelSparse = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 2);
constexpr IID IID_IKelSparseWorkSpaceExt = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 3);

// INFO(1) values of the service's own, besides the kernel's codes (named in kelsparse/kernel_status.hpp).
// The service writes only INFO(1) for them, as the kernel does on its entry errors.
//   kStatusWorkspaceUnavailable the work memory the call needs could not be had: a heap buffer or a
//                               temporary copy could not be allocated, space was asked for and
//                               nothing could be committed, or the call's order exceeds the limit
//                               below; the kernel was not called.
//   kStatusNoStoredData         the workspace holds nothing the call can use: no analysis or
//                               factorization of the method's family for these M, N (NE, NP), or a
//                               column order IQ outside 1..N; the kernel was not called and the
//                               workspace was not read.
// An analysis or factorization before any SetConfig, or with no space ever asked for (SetConfig and
// the call both with LA <= 0), does not call the kernel and leaves INFO as the client sent it; its
// summary line is logged from that INFO.
constexpr int kStatusWorkspaceUnavailable = -31;
constexpr int kStatusNoStoredData = -32;

// INFO(1) of KS30BDX when the workspace extension is set and the factorization needs more entries
// than its limit (or stopped at a shortage with ICNTL(10) = 1); never retried.
constexpr int kStatusExtensionLimit = -33;

// The heap buffers an object sizes from the order of a call's matrix (M rows, N columns), in bytes:
// KEEP (M+9N+7 ints), the real work array (3M+N reals, or what the block-triangular solve needs for
// its largest JOB and either TRANS when that is more: 5N reals when M = N, 5 max(M, N) + min(M, N)
// otherwise) and the integer work array (6M+3N ints). An order below 0 counts as 0.
constexpr std::uint64_t workspaceBufferBytes(int M, int N) {
    const std::uint64_t m = M > 0 ? static_cast<std::uint64_t>(M) : 0;
    const std::uint64_t n = N > 0 ? static_cast<std::uint64_t>(N) : 0;
    const std::uint64_t larger = m > n ? m : n, smaller = m > n ? n : m;
    const std::uint64_t factorReals = 3 * m + n;
    const std::uint64_t solveReals = m == n ? 5 * n : 5 * larger + smaller;
    const std::uint64_t reals = factorReals > solveReals ? factorReals : solveReals;
    return (m + 9 * n + 7) * sizeof(int) + reals * sizeof(double) + (6 * m + 3 * n) * sizeof(int);
}

// The limit on a call's order. The regions of an object lie in the workspace's 32-bit address model,
// so no reservation ever holds more than kWorkspaceBufferLimitBytes; the heap buffers that go with
// them (sized from M and N alone, whatever NE) may not take more either. An analysis or
// factorization beyond it is refused with kStatusWorkspaceUnavailable and its summary line before
// anything is allocated or copied; a stub that receives the calls can apply the same rule to its
// frames before it allocates their arrays.
constexpr std::uint64_t kWorkspaceBufferLimitBytes = std::uint64_t{1} << 32;

constexpr bool workspaceBuffersFit(int M, int N) {
    return workspaceBufferBytes(M, N) <= kWorkspaceBufferLimitBytes;
}

class IKelSparse : public IUnknown {
public:
    // workdir becomes the current directory (at most 255 bytes, no embedded NUL; otherwise the
    // directory stays); 0 < oFrac < 0.25 and 0.5 < ratio < 1 replace the stored values; LA raises
    // the requested array length.
    virtual HRESULT SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) = 0;

    // A[NE], IRN[NE], JCN[NE]; KEEP[M+N] read when JOB = 2; CNTL[10], ICNTL[20]; IW[N] read when
    // ICNTL(8) is not 0; INFO[20], RINFO[10] out.
    // INFO(1): the codes of KS30AD; kStatusWorkspaceUnavailable.
    virtual HRESULT KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                            const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                            double* RINFO) = 0;

    // A[NE], CNTL[10], ICNTL[20]; INFO[20], RINFO[10] out.
    // INFO(1): the codes of KS30BD; kStatusWorkspaceUnavailable; kStatusNoStoredData (no KS30
    // analysis for these M, N, NE); kStatusExtensionLimit.
    virtual HRESULT KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL,
                            int* INFO, double* RINFO) = 0;

    // RHS[M] (N when TRANS is odd; overwritten when JOB >= 2), X[N] out (M when TRANS is odd);
    // CNTL[10], ICNTL[20]; ERR[3], INFO[20] out.
    // INFO(1): the codes of KS30CD; kStatusWorkspaceUnavailable (its work array could not be had);
    // kStatusNoStoredData (no KS30 factorization for these M, N).
    virtual HRESULT KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS,
                            double* ERR, int* INFO, double* X) = 0;

    // RANK out; ROWS[M], COLS[N] out. Without a KS30 factorization for these M, N: RANK = 0 and the
    // lists untouched.
    virtual HRESULT KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) = 0;

    // A[NE], IRN[NE]; JCN not used; IQ[N] in/out; CNTL[10], ICNTL[20]; IP[M] in/out; NP out;
    // IFIRST[N] in (the kernel's work array); INFO[15], RINFO[10] out.
    // INFO(1): the codes of KS20AD (-7 included); kStatusWorkspaceUnavailable.
    virtual HRESULT KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* JCN, int* IQ,
                            const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                            double* RINFO) = 0;

    // AA[NE], IRNA[NE], IPTRA[N]: the matrix by columns; CNTL[10], ICNTL[20]; IP[M] in/out; IQ[N]
    // (one entry when IQ(1) <= 0); INFO[15], RINFO[10] out.
    // INFO(1): the codes of KS20BD (-4 for a malformed IQ or IPTRA included);
    // kStatusWorkspaceUnavailable; kStatusNoStoredData (JOB 2 or 3 without a KS20 factorization for
    // these M, N, NP).
    virtual HRESULT KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                            const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                            double* RINFO) = 0;

    // ICNTL[20], IQ[N] (one entry when IQ(1) <= 0); B[M] (N when TRANS is odd); X[max(M, N)] out;
    // INFO[15] out, written only on an error.
    // INFO(1): the codes of KS20CD; kStatusNoStoredData (no KS20 factorization for these M, N, NP,
    // or an IQ(j) outside 1..N).
    virtual HRESULT KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B,
                            int* INFO, double* X) = 0;

    // NZPVT out; PIVOTS[min(M,N)] out. Without a KS20 factorization for these M, N, NP: NZPVT = 0.
    virtual HRESULT KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) = 0;

    // IQ[N] (one entry when IQ(1) <= 0); RANK out; ROWS[M], COLS[N] out. Without a KS20
    // factorization for these M, N, NP, or with an IQ(j) outside 1..N: RANK = 0, the lists untouched.
    virtual HRESULT KS21BDX(int M, int N, const int* IQ, int NP, int* RANK, int* ROWS, int* COLS) = 0;

protected:
    ~IKelSparse() = default;
};

// Four values that cap the factor storage of the block-triangular factorization.
class IKelSparseWorkSpaceExt : public IUnknown {
public:
    virtual HRESULT SetWorkSpace(int flag, int count, int limit, double factor) = 0;
    virtual HRESULT GetWorkSpace(int* flag, int* count, int* limit, double* factor) = 0;

protected:
    ~IKelSparseWorkSpaceExt() = default;
};

}  // namespace kelsparse
