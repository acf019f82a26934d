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
//   EINFO(2) the engine's own status code (INFO(1) of the native routine), for the log
//   EINFO(3) the detail of a failure: see each status below (INFO(2) of the native routine)
//   EINFO(4) the engine that served the call (kEngineNative, kEngineMumps)
//   EINFO(5) the ranks of its job (1 for the native engine)
//   EINFO(6..10) zero
//
// The native engine runs the object's own KS30 methods (and logs as they do); it analyses with the
// default controls and needs no SetConfig of its own: it configures the object when no SetConfig
// came before. The distributed engine runs in processes the server owns, never in the server
// itself: rank 0 in a process below the server (the child of the job's keeper, which ends every
// process of the job when the job or the server ends), the other ranks in worker processes
// (KelSparseMumpsWorker, beside the server) on this machine or on the hosts of HOSTS (an OpenMPI
// hosts file). Whatever happens to the job (a rank ends, a host does not answer, a bound passes, the
// client or the server dies), every process of the job is ended and the server and its native
// engine go on serving; the next SelectEngine starts a new job.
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
constexpr int kEngineBadArgument = -1;          // KIND, RANKS, M != N, an order or count out of range, a JOB or
                                                // TRANS not known, an NE or N that is not the analysed one
constexpr int kEngineNoAnalysis = -2;           // factorize before an analysis, solve or rank before a factorization
constexpr int kEngineUnavailable = -3;          // this process has no distributed engine
constexpr int kEngineStartFailed = -4;          // the job could not be started: EINFO(3) says why (kStart... below)
constexpr int kEngineJobLost = -5;              // a process of the job ended during the call: the job has been ended
constexpr int kEngineFailed = -6;               // the engine reported an error: its own code and detail in EINFO(2..3)
constexpr int kEngineHostUnreachable = -7;      // a host of HOSTS did not answer within the start limit: EINFO(3)
                                                // is its line in HOSTS (1-based; 0 when not known); the job is ended
constexpr int kEngineTimedOut = -8;             // a step of the job (other than reaching a host) passed its bound:
                                                // EINFO(3) the step (kStep... below); the job is ended
constexpr int kEngineCommunicationFailed = -9;  // a call of the message passing failed: EINFO(3) its error class;
                                                // the job is ended
constexpr int kEngineSingular = -10;     // the matrix is singular (in structure, or with pivots the factorization
                                         // could not set aside): no factors
constexpr int kEngineOutOfMemory = -11;  // working memory ran short, also after the retries with more

// EINFO(3) with kEngineStartFailed.
constexpr int kStartNoWorkerProgram = 1;  // the worker program is missing beside the server
constexpr int kStartRootRefused = 2;      // as root, MPI needs OMPI_ALLOW_RUN_AS_ROOT=1 and
                                          // OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the server's environment
constexpr int kStartMpiFailed = 3;        // MPI or the job's processes could not be started
constexpr int kStartHostsUnreadable = 4;  // HOSTS cannot be read, or names no host

// EINFO(3) with kEngineTimedOut: the step that passed its bound.
constexpr int kStepStart = 1;  // starting the job
constexpr int kStepCall = 2;   // a phase (a rank stopped answering)
constexpr int kStepEnd = 3;    // ending the job

// Settings of the distributed engine, read by the server from its environment (which the server
// takes from the client that starts it) when a job starts:
//   KELSPARSE_ENGINE_START_SECONDS  the bound on starting a job, reaching every host included
//                                   (default kEngineDefaultStartSeconds)
//   KELSPARSE_ENGINE_INTERFACE      the network interface the ranks of a job with other hosts listen
//                                   on and talk through (default: the one that leads to the hosts);
//                                   a job on this machine alone uses no network interface but loopback
constexpr double kEngineDefaultStartSeconds = 15.0;

// Fill-reducing orderings of the distributed engine (ECNTL(1), ESTAT(7)).
constexpr int kOrderingChosen = 0;  // ECNTL(1): chosen from the matrix by the server
constexpr int kOrderingAmd = 1;
constexpr int kOrderingGiven = 2;
constexpr int kOrderingAmf = 3;
constexpr int kOrderingScotch = 4;
constexpr int kOrderingPord = 5;
constexpr int kOrderingMetis = 6;
constexpr int kOrderingQamd = 7;
constexpr int kOrderingEngineChoice = 8;

// ECNTL(1..10) of EngineAnalyse (0 everywhere means the defaults):
//   ECNTL(1) fill-reducing ordering of the distributed engine: kOrdering... above (kOrderingChosen:
//            chosen from the matrix by the server, from its order and entries per column)
//   ECNTL(2) most refinement steps of a solve with JOB >= 3 (0: 10)
//   ECNTL(3) percent of extra working memory of the distributed factorization (0: 30); doubled
//            on a shortage, at most three times
//   ECNTL(4..10) not read
//
// ESTAT(1..16) of EngineStatistics, after the last analysis, factorization and solve:
//   ESTAT(1) the engine (kEngineNative, kEngineMumps)    ESTAT(2) ranks of its job
//   ESTAT(3) order N                                      ESTAT(4) entries NE
//   ESTAT(5) entries of the factors                       ESTAT(6) entries of the factors estimated by the analysis
//   ESTAT(7) ordering used: kOrdering... above (0 for the native engine)
//   ESTAT(8) null pivots                                   ESTAT(9) delayed pivots
//   ESTAT(10) bytes of working memory of the largest rank ESTAT(11) bytes summed over the ranks
//   ESTAT(12) the engine's status of the last phase        ESTAT(13..16) zero
// RSTAT(1..4): RSTAT(1) operations of the elimination, RSTAT(2) operations estimated by the
// analysis, RSTAT(3..4) zero. MEMORY(1..NRANKS): bytes of working memory of each rank (0 beyond the
// ranks of the job).
// The methods of IKelSparseEngine (see method_lists.hpp for how a list is written and read).
// clang-format off
#define KELSPARSE_IKELSPARSEENGINE_METHODS(METHOD)                                                                     \
    /* KIND kEngineNative or kEngineMumps; RANKS 1..kEngineMostRanks (native: 1); HOSTS a hosts file                   \
       for the ranks after the first (empty: this machine). A new choice ends the job of the last one                  \
       and forgets its analysis. */                                                                                    \
    METHOD(IKelSparseEngine, SelectEngine,                                                                             \
           (In, int, KIND)(In, int, RANKS)(In, std::string_view, HOSTS)(ArrayInOut, int*, EINFO, engineInfo, "10"))    \
    /* The square matrix of order N (M = N) with NE entries A(k) at IRN(k), JCN(k). Duplicates are                     \
       summed, entries out of range ignored. */                                                                        \
    METHOD(IKelSparseEngine, EngineAnalyse,                                                                            \
           (In, int, M)(In, int, N)(In, int, NE)(ArrayIn, const double*, A, ne, "NE")                                  \
           (ArrayIn, const int*, IRN, ne, "NE")(ArrayIn, const int*, JCN, ne, "NE")                                    \
           (ArrayIn, const int*, ECNTL, engineControls, "10")(ArrayInOut, int*, EINFO, engineInfo, "10"))              \
    /* JOB 1 factorizes the analysed matrix with the values A(1..NE) in the entry order of the                         \
       analysis; JOB 2 refactorizes with new values on the same pattern, reusing what it can. */                       \
    METHOD(IKelSparseEngine, EngineFactorize,                                                                          \
           (In, int, JOB)(In, int, NE)(ArrayIn, const double*, A, ne, "NE")                                            \
           (ArrayInOut, int*, EINFO, engineInfo, "10"))                                                                \
    /* NRHS right-hand sides RHS(1..N*NRHS) one after another; X(1..N*NRHS) out; TRANS odd solves                      \
       A^T x = b. JOB as KS30CD's: 1 one solve; 2 with the componentwise backward errors; 3 with                       \
       iterative refinement; 4 also the forward error estimate. ERR(3k-2..3k) out for right-hand side                  \
       k: the two backward errors and the forward error estimate (0 where not computed). */                            \
    METHOD(IKelSparseEngine, EngineSolve,                                                                              \
           (In, int, N)(In, int, TRANS)(In, int, NRHS)(In, int, JOB)                                                   \
           (ArrayIn, const double*, RHS, rightHandSides, "N*NRHS")                                                     \
           (ArrayInOut, double*, X, rightHandSides, "N*NRHS")                                                          \
           (ArrayInOut, double*, ERR, errorsPerRightHandSide, "3*NRHS")                                                \
           (ArrayInOut, int*, EINFO, engineInfo, "10"))                                                                \
    /* RANK out: the order less the null pivots of the last factorization; NULLS(1..N-RANK) out: the                   \
       variables (columns) without a pivot, increasing; NULLS(N-RANK+1..N) untouched. */                               \
    METHOD(IKelSparseEngine, EngineRank,                                                                               \
           (In, int, N)(InOut, int*, RANK)(ArrayInOut, int*, NULLS, columns, "N")                                      \
           (ArrayInOut, int*, EINFO, engineInfo, "10"))                                                                \
    /* ESTAT, RSTAT, MEMORY out (0 <= NRANKS <= kEngineMostRanks). */                                                  \
    METHOD(IKelSparseEngine, EngineStatistics,                                                                         \
           (In, int, NRANKS)(ArrayInOut, std::int64_t*, ESTAT, engineStatistics, "16")                                 \
           (ArrayInOut, double*, RSTAT, engineRealStatistics, "4")                                                     \
           (ArrayInOut, std::int64_t*, MEMORY, ranksAsked, "NRANKS")(ArrayInOut, int*, EINFO, engineInfo, "10"))
// clang-format on

class IKelSparseEngine : public IUnknown {
public:
    KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_DECLARE_METHOD)

protected:
    ~IKelSparseEngine() = default;
};

}  // namespace kelsparse
