// IKelSparseEngine: one interface of CoKelSparse for two engines, the native block-triangular
// solver of IKelSparse and a distributed multifrontal engine (MUMPS over MPI) that the server runs
// as rank 0 of a job of one or more ranks.
//
// A client chooses the engine (SelectEngine), analyses a square matrix in coordinate form,
// factorizes it and refactorizes it with new values on the same pattern, solves with one or several
// right-hand sides (A x = b or A^T x = b, optionally with iterative refinement, componentwise
// backward errors and a forward error estimate), asks for the rank and the variables without a
// pivot, and reads statistics with 64-bit counts. Every method returns S_OK when it ran; its outcome
// is in EINFO. Arrays are 1-based as in the kernel; their lengths travel with the call.
//
// EINFO(1..10):
//   EINFO(1) status: 0 success; kEngineRankDeficient (a warning) after a factorization that found
//            null pivots; negative: one of the codes below
//   EINFO(2) the engine's own status: INFO(1) of the native routine, or INFOG(1) of MUMPS
//   EINFO(3) the engine's detail: INFOG(2) of MUMPS, INFO(2) of the native routine on an error
//   EINFO(4) the engine that served the call (kEngineNative, kEngineMumps)
//   EINFO(5) the ranks of its job (1 for the native engine)
//   EINFO(6..10) zero
//
// The native engine runs the object's own KS30 methods (and logs as they do); it analyses with the
// default controls and needs no SetConfig of its own: it configures the object when no SetConfig
// came before. The distributed engine starts MPI only when it is first chosen, and more ranks only
// when more than one is asked for: the server spawns the worker program (KelSparseMumpsWorker,
// beside the server) on the hosts of HOSTS (an OpenMPI hosts file; empty: this machine). A rank
// that ends during a call fails the call with kEngineJobLost and every process of the job is ended;
// MPI cannot be started again in that server, so the distributed engine stays unavailable there.
#pragma once

#include <cstdint>
#include <string_view>

#include "kelsparse/service.hpp"

namespace kelsparse {

constexpr IID IID_IKelSparseEngine = with_first_group(CLSID_CoKelSparse, CLSID_CoKelSparse.data1 + 4);

// KIND of SelectEngine.
constexpr int kEngineNative = 0;
constexpr int kEngineMumps = 1;

constexpr int kEngineInfoLength = 10;        // EINFO(1..10)
constexpr int kEngineControlLength = 10;     // ECNTL(1..10)
constexpr int kEngineStatisticsLength = 16;  // ESTAT(1..16)
constexpr int kEngineRealStatisticsLength = 4;
constexpr int kEngineMostRanks = 1024;

// EINFO(1).
constexpr int kEngineRankDeficient = 1;
constexpr int kEngineBadArgument = -1;  // KIND, RANKS, M != N, an order or count out of range, a JOB or
                                        // TRANS not known, an NE or N that is not the analysed one
constexpr int kEngineNoAnalysis = -2;   // factorize before an analysis, solve or rank before a factorization
constexpr int kEngineUnavailable = -3;  // this process has no distributed engine, or it was lost before
constexpr int kEngineStartFailed = -4;  // MPI or the ranks could not be started (worker program, hosts)
constexpr int kEngineJobLost = -5;      // a rank ended during the call: the job has been ended
constexpr int kEngineFailed = -6;       // the engine reported an error: EINFO(2) and EINFO(3)

// ECNTL(1..10) of EngineAnalyse (0 everywhere means the defaults):
//   ECNTL(1) fill-reducing ordering of the distributed engine: 0 chosen from the matrix by the
//            server (its order and entries per column), else MUMPS's ICNTL(7) plus one (1 AMD, 3 AMF, 4 SCOTCH, 5 PORD,
//            6 METIS, 7 QAMD, 8 MUMPS's own choice)
//   ECNTL(2) most refinement steps of a solve with JOB >= 3 (0: 10)
//   ECNTL(3) percent of extra working memory of the distributed factorization (0: 30); doubled
//            on a shortage, at most three times
//   ECNTL(4..10) not read
//
// ESTAT(1..16) of EngineStatistics, after the last analysis, factorization and solve:
//   ESTAT(1) the engine (kEngineNative, kEngineMumps)    ESTAT(2) ranks of its job
//   ESTAT(3) order N                                      ESTAT(4) entries NE
//   ESTAT(5) entries of the factors                       ESTAT(6) entries of the factors estimated by the analysis
//   ESTAT(7) ordering used: MUMPS's INFOG(7) plus one (0 for the native engine)
//   ESTAT(8) null pivots                                   ESTAT(9) delayed pivots (MUMPS INFOG(13))
//   ESTAT(10) bytes of working memory of the largest rank ESTAT(11) bytes summed over the ranks
//   ESTAT(12) the engine's status of the last phase        ESTAT(13..16) zero
// RSTAT(1..4): RSTAT(1) operations of the elimination, RSTAT(2) operations estimated by the
// analysis, RSTAT(3..4) zero. MEMORY(1..NRANKS): bytes of working memory of each rank (0 beyond the
// ranks of the job).
class IKelSparseEngine : public IUnknown {
public:
    // KIND kEngineNative or kEngineMumps; RANKS 1..kEngineMostRanks (native: 1); HOSTS a hosts file
    // for the ranks after the first (empty: this machine). A new choice ends the job of the last one
    // and forgets its analysis.
    virtual HRESULT SelectEngine(int KIND, int RANKS, std::string_view HOSTS, int* EINFO) = 0;

    // The square matrix of order N (M = N) with NE entries A(k) at IRN(k), JCN(k); ECNTL[10].
    // Duplicates are summed, entries out of range ignored.
    virtual HRESULT EngineAnalyse(int M, int N, int NE, const double* A, const int* IRN, const int* JCN,
                                  const int* ECNTL, int* EINFO) = 0;

    // JOB 1 factorizes the analysed matrix with the values A(1..NE) in the entry order of the
    // analysis; JOB 2 refactorizes with new values on the same pattern, reusing what it can.
    virtual HRESULT EngineFactorize(int JOB, int NE, const double* A, int* EINFO) = 0;

    // NRHS right-hand sides RHS(1..N*NRHS) one after another; X(1..N*NRHS) out; TRANS odd solves
    // A^T x = b. JOB as KS30CD's: 1 one solve; 2 with the componentwise backward errors; 3 with
    // iterative refinement; 4 also the forward error estimate. ERR(3k-2..3k) out for right-hand side
    // k: the two backward errors and the forward error estimate (0 where not computed).
    virtual HRESULT EngineSolve(int N, int TRANS, int NRHS, int JOB, const double* RHS, double* X, double* ERR,
                                int* EINFO) = 0;

    // RANK out: the order less the null pivots of the last factorization; NULLS(1..N-RANK) out: the
    // variables (columns) without a pivot, increasing; NULLS(N-RANK+1..N) untouched.
    virtual HRESULT EngineRank(int N, int* RANK, int* NULLS, int* EINFO) = 0;

    // ESTAT[16], RSTAT[4], MEMORY[NRANKS] out (0 <= NRANKS <= kEngineMostRanks).
    virtual HRESULT EngineStatistics(int NRANKS, std::int64_t* ESTAT, double* RSTAT, std::int64_t* MEMORY,
                                     int* EINFO) = 0;

protected:
    ~IKelSparseEngine() = default;
};

}  // namespace kelsparse
