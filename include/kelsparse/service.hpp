// The solver service's interfaces: IKelSparse and IKelSparseWorkSpaceExt of the class CoKelSparse.
//
// Every method returns S_OK; the outcome of a kernel call reaches the client only through INFO and
// the other output arrays. Arrays are pointers to element 1 of 1-based kernel arrays; their lengths
// travel with the call (the lengths noted below are those the service and the kernel read or write).
// Arrays marked "in" are not sent back to the client, even where the kernel uses them as work space.
#pragma once

#include <string_view>

#include "platform/com.hpp"

namespace kelsparse {

// The class and its interfaces share the last four groups of their identifiers; the first group of
// the type library is the class's plus one, IKelSparse's plus two, IKelSparseWorkSpaceExt's plus three.
constexpr CLSID CLSID_CoKelSparse = {0xED1633ED, 0xA302, 0x4777, {0xAC, 0x56, 0xFE, 0x32, 0x9C, 0x11, 0x34, 0xE4}};
constexpr GUID LIBID_KelSparseServer = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 1);
constexpr IID IID_IKelSparse = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 2);
constexpr IID IID_IKelSparseWorkSpaceExt = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 3);

// INFO(1) values of the service's own (the kernel's codes are small negative numbers and -33).
//   kStatusWorkspaceUnavailable the work memory the call needs could not be had (a heap buffer or a
//                               temporary copy could not be allocated, or nothing could be committed);
//                               the kernel was not called.
//   kStatusNoStoredData         the workspace holds nothing the call can use: no analysis or
//                               factorization of the method's family for these M, N (NE, NP), or a
//                               column order IQ outside 1..N; the kernel was not called and the
//                               workspace was not read.
constexpr int kStatusWorkspaceUnavailable = -31;
constexpr int kStatusNoStoredData = -32;

// INFO(1) of KS30BDX when the workspace extension is set and the factorization needs more entries
// than its limit (or stopped at a shortage with ICNTL(10) = 1); never retried.
constexpr int kStatusExtensionLimit = -33;

class IKelSparse : public IUnknown {
public:
    // workdir becomes the current directory (at most 255 bytes, no embedded NUL; otherwise the
    // directory stays); 0 < oFrac < 0.25 and 0.5 < ratio < 1 replace the stored values; LA raises
    // the requested array length.
    virtual HRESULT SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) = 0;

    // A[NE], IRN[NE], JCN[NE]; KEEP[M+N] read when JOB = 2; CNTL[10], ICNTL[20]; IW[N] read when
    // ICNTL(8) is not 0; INFO[20], RINFO[10] out.
    virtual HRESULT KS30ADX(int M, int N, int NE, int JOB, int LA, const double* A, const int* IRN, const int* JCN,
                            const int* KEEP, const double* CNTL, const int* ICNTL, const int* IW, int* INFO,
                            double* RINFO) = 0;

    // A[NE], CNTL[10], ICNTL[20]; INFO[20], RINFO[10] out.
    virtual HRESULT KS30BDX(int M, int N, int NE, int JOB, const double* A, const double* CNTL, const int* ICNTL,
                            int* INFO, double* RINFO) = 0;

    // RHS and X as the block-triangular solve needs them (RHS is overwritten when JOB >= 2);
    // CNTL[10], ICNTL[20]; ERR[3], INFO[20] out.
    virtual HRESULT KS30CDX(int M, int N, int TRANS, int JOB, const double* CNTL, const int* ICNTL, double* RHS,
                            double* ERR, int* INFO, double* X) = 0;

    // RANK out; ROWS[M], COLS[N] out.
    virtual HRESULT KS21ADX(int M, int N, int* RANK, int* ROWS, int* COLS) = 0;

    // A[NE], IRN[NE]; JCN not used; IQ[N] in/out; CNTL[10], ICNTL[20]; IP[M] in/out; NP out;
    // IFIRST[N] in (the kernel's work array); INFO[15], RINFO[10] out.
    virtual HRESULT KS20ADX(int M, int N, int NE, int LA, const double* A, const int* IRN, const int* JCN, int* IQ,
                            const double* CNTL, const int* ICNTL, int* IP, int* NP, int* IFIRST, int* INFO,
                            double* RINFO) = 0;

    // AA, IRNA, IPTRA: the matrix by columns; CNTL[10], ICNTL[20]; IP[M] in/out; IQ[N];
    // INFO[15], RINFO[10] out.
    virtual HRESULT KS20BDX(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                            const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int* INFO,
                            double* RINFO) = 0;

    // ICNTL[20], IQ[N]; B and X as the sparse LU solve needs them; INFO[15] out.
    virtual HRESULT KS20CDX(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* B,
                            int* INFO, double* X) = 0;

    // NZPVT out; PIVOTS[min(M,N)] out.
    virtual HRESULT KS20_PIVX(int M, int N, int NP, int* NZPVT, double* PIVOTS) = 0;

    // IQ[N]; RANK out; ROWS[M], COLS[N] out.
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
