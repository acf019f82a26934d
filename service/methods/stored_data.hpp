// What the shared workspace holds for later calls, and for which matrix.
//
// The two kernel families share workA, workIRN, workJCN and the heap buffers, so a call of one
// family overwrites what the other family keeps. The object records which family's data the
// workspace holds and for which dimensions; a call that would read stored data checks the record
// first and is refused (kStatusNoStoredData) when it does not fit:
//
//   ks30Analysis  KS30ADX succeeded: the permuted structure in workIRN, the MAP behind it in
//                 workJCN, KEEP. KS30BDX with the same M, N, NE may run (with JOB 2 or 3 the
//                 kernel itself finds which blocks have no previous factors).
//   ks30Factors   KS30BDX succeeded as well: the factors behind the structure. KS30CDX and
//                 KS21ADX with the same M, N may run.
//   ks20Factors   KS20BDX succeeded: FACT in workA, IRNF in workIRN, IPTRL and IPTRU in the keep
//                 buffer. KS20BDX with JOB 2 or 3, KS20CDX, KS20_PIVX and KS21BDX with the same
//                 M, N and NP may run.
//
// An analysis of either family, and a KS20BDX with JOB 1, replaces the record before it touches the
// workspace: the sizing may replace a heap buffer and the copies overwrite the regions. A
// factorization that does not succeed leaves no factors (the structure of a KS30 analysis stays,
// since the factorization only writes behind it and into the factor entries of KEEP).
#pragma once

namespace kelsparse::service {

enum class StoredKind { nothing, ks30Analysis, ks30Factors, ks20Factors };

struct StoredData {
    StoredKind kind = StoredKind::nothing;
    int M = 0;
    int N = 0;
    int NE = 0;  // block triangular family: the entries the MAP covers
    int NP = 0;  // sparse LU family: the sparse steps of the factors

    bool holdsKs30Analysis(int m, int n, int ne) const {
        return (kind == StoredKind::ks30Analysis || kind == StoredKind::ks30Factors) && M == m && N == n && NE == ne;
    }
    bool holdsKs30Factors(int m, int n) const { return kind == StoredKind::ks30Factors && M == m && N == n; }
    bool holdsKs20Factors(int m, int n, int np) const {
        return kind == StoredKind::ks20Factors && M == m && N == n && NP == np;
    }
};

}  // namespace kelsparse::service
