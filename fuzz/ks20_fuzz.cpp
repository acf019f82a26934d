// Fuzz target: the sparse LU path KS20AD -> KS20BD (JOB 1, 2, 3) -> KS20CD (any TRANS), with the
// pivot and rank queries ks20_extract_pivots and ks21_identify_lu on the factors.
//
// Input (fuzz_input.hpp for the pieces):
//   u8 flags          1 no KS20AD: the pivot sequence (IQ, NP, IP) comes from the input
//                     2 duplicates summed (otherwise kept, and KS20AD reports them)
//                     4 the first LA is short (u16 mod NE+1) instead of NE + u16
//   matrix recipe (entries with a column outside 1..N are dropped), controls (KS20 defaults)
//   with KS20AD:      u16 LA; IP(1..M) and IFIRST(1..N) by decode_integers when ICNTL(7) = 2
//   without KS20AD:   u8 IQ kind (0 one entry IQ(1) <= 0; 1 a permutation from a u32 seed; 2 a
//                     small integer each), u8 NP (mod N+1; 0xF0 and above: a small integer), IP
//                     by decode_integers
//   u8 LFACT kind (0 max(M, NE+2) + u16; 1 KS20AD's estimate INFO(4) + u16; 2 u16 mod
//                  max(M, NE+2)+1, short at entry)
//   u8 steps (mod 12, plus 1), each u8 operation:
//     0, 1  KS20BD: job (1..3), u8 changes (bit 0 ICNTL(6), bit 1 ICNTL(8), bit 2 CNTL(4),
//           bit 3 CNTL(3), each a small integer or a real), u8 count (mod 4) of value changes,
//           each u16 entry and a real
//     2     KS20CD: small integer TRANS, the right-hand side (decode_reals)
//     3     ks20_extract_pivots and ks21_identify_lu
//
// Every call gets arrays of exactly the lengths ks20.hpp and rank.hpp state (IQ one entry when
// IQ(1) <= 0, KS20CD's INFO one entry). A -3 is retried with the length the routine reported,
// which must exceed the length it had; with KELSPARSE_FUZZ_STRICT_RETRIES=1 a KS20AD retry after a
// shortage inside the analysis must then succeed (strict_retries). JOB 2 and 3, the solve and the queries run only on
// factors that the last successful KS20BD left (a JOB 2 or 3 asked for without them becomes JOB 1).
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/rank.hpp"

using namespace kelsparse;
using namespace kelsparse::fuzz;

namespace {

constexpr int kMaxLength = 1 << 22;  // longest LA or LFACT a retry may ask for
constexpr int kMaxRetries = 6;

std::size_t size(std::int64_t count) {
    return static_cast<std::size_t>(count);
}

// The matrix column by column: the entries of column j at colStart[j-1] .. colStart[j]-1 (1-based).
struct Columns {
    int m = 0, n = 0;
    std::vector<int> colStart;  // N + 1
    std::vector<int> rows;
    std::vector<double> values;
    int entries() const { return static_cast<int>(values.size()); }
};

// Sorts the entries by column (stably, so duplicates stay apart unless `sum` adds them up) and drops
// those whose column lies outside 1..N; rows are kept as given.
Columns by_columns(const tools::CoordinateMatrix& a, bool sum) {
    Columns c;
    c.m = a.m;
    c.n = a.n;
    std::vector<int> order;
    for (int e = 0; e < a.entries(); ++e) {
        if (a.cols[e] >= 1 && a.cols[e] <= a.n) order.push_back(e);
    }
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        return a.cols[x] != a.cols[y] ? a.cols[x] < a.cols[y] : (sum && a.rows[x] < a.rows[y]);
    });
    c.colStart.assign(size(a.n) + 1, 0);
    int column = 0;
    for (int e : order) {
        const bool same = sum && !c.rows.empty() && column == a.cols[e] && c.rows.back() == a.rows[e];
        if (same) {
            c.values.back() += a.values[e];
            continue;
        }
        while (column < a.cols[e]) c.colStart[size(column++)] = c.entries() + 1;
        c.rows.push_back(a.rows[e]);
        c.values.push_back(a.values[e]);
    }
    while (column <= a.n) c.colStart[size(column++)] = c.entries() + 1;
    return c;
}

struct Ks20State {
    Columns a;
    int m = 0, n = 0, ne = 0;
    std::vector<double> cntl = std::vector<double>(kCntlLength);
    std::vector<int> icntl = std::vector<int>(kIcntlLength);
    std::vector<int> iptra;   // the column starts: N entries
    std::vector<int> iq, ip;  // the column order (N entries, or one) and the row preference / positions
    int np = 0;
    int lfact = 0;
    std::vector<double> fact;
    std::vector<int> irnf, iptrl, iptru;
    std::vector<int> info = std::vector<int>(kKs20InfoLength);
    std::vector<double> rinfo = std::vector<double>(kRinfoLength);
    bool factorsValid = false;  // FACT, IRNF, IPTRL, IPTRU hold what the last successful KS20BD left

    int INFO(int k) const { return info[size(k - 1)]; }

    void resize_factors(int length) {
        lfact = length;
        fact.resize(size(lfact));
        fact.shrink_to_fit();
        irnf.resize(size(lfact));
        irnf.shrink_to_fit();
    }
};

// KS20AD on the matrix, retried with INFO(3) after a shortage; whether it succeeded.
bool analyse(Ks20State& s, int la, const std::vector<int>& ipIn, const std::vector<int>& ifirstIn) {
    const std::size_t m = size(s.m), n = size(s.n);
    bool retryAfterInCallShortage = false;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        std::vector<double> a(size(la));
        std::vector<int> irn(size(la)), jcn(size(la));
        std::copy_n(s.a.values.begin(), std::min(s.ne, la), a.begin());
        std::copy_n(s.a.rows.begin(), std::min(s.ne, la), irn.begin());
        s.iq.assign(s.a.colStart.begin(), s.a.colStart.end() - 1);
        s.ip = ipIn;
        std::vector<int> ifirst = ifirstIn;
        std::vector<int> colhead(m), rowlen(m), rowprev(m), rownext(m), iw(m);
        std::vector<int> collen(n), colprev(n), colnext(n);
        KS20AD(s.m, s.n, s.ne, la, a.data(), irn.data(), jcn.data(), s.iq.data(), s.cntl.data(), s.icntl.data(),
               s.ip.data(), s.np, colhead.data(), rowlen.data(), rowprev.data(), rownext.data(), iw.data(),
               ifirst.data(), collen.data(), colprev.data(), colnext.data(), s.info.data(), s.rinfo.data());
        if (s.INFO(1) != status::kShortOfSpace) return s.INFO(1) >= 0;
        if (s.INFO(3) <= la) broken_promise("KS20AD: -3 with INFO(3) not above LA");
        if (retryAfterInCallShortage && strict_retries()) {
            broken_promise("KS20AD: a retry with LA = INFO(3) ran short again");
        }
        retryAfterInCallShortage = la >= s.ne;
        if (s.INFO(3) > kMaxLength) return false;
        la = s.INFO(3);
    }
    return false;
}

// KS20BD, retried with INFO(4) after a shortage.
void factorize(Ks20State& s, int job) {
    if ((job == 2 || job == 3) && !s.factorsValid) job = 1;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        std::vector<double> w(size(s.m));
        std::vector<int> iw(size(s.m + 2 * std::int64_t{s.n}));
        KS20BD(s.m, s.n, s.ne, job, s.a.values.data(), s.a.rows.data(), s.iptra.data(), s.cntl.data(), s.icntl.data(),
               s.ip.data(), s.iq.data(), s.np, s.lfact, s.fact.data(), s.irnf.data(), s.iptrl.data(), s.iptru.data(),
               w.data(), iw.data(), s.info.data(), s.rinfo.data());
        const int status = s.INFO(1);
        if (status >= 0) {
            s.factorsValid = true;
            return;
        }
        // The factors stay as they were only on the errors found before anything is stored.
        if (status != -5 && status != -6 && status != -1 && status != -2 && status != -7) s.factorsValid = false;
        if (status != status::kShortOfSpace) return;
        if (s.INFO(4) <= s.lfact) broken_promise("KS20BD: -3 with INFO(4) not above LFACT");
        if (s.INFO(4) > kMaxLength) return;
        s.resize_factors(s.INFO(4));
        if (job == 2) return;  // the stored factors are gone: no second JOB 2
    }
}

void solve(Ks20State& s, int trans, ByteReader& in, bool nonFinite) {
    const bool transposed = (trans & 1) != 0;
    const int d = transposed ? s.n : s.m;
    const std::size_t mx = size(std::max(s.m, s.n));
    std::vector<double> b(size(d)), x(mx), w(mx);
    decode_reals(in, b.data(), d, nonFinite);
    std::vector<int> info(1);
    KS20CD(s.m, s.n, s.icntl.data(), s.iq.data(), s.np, trans, s.lfact, s.fact.data(), s.irnf.data(), s.iptrl.data(),
           s.iptru.data(), b.data(), x.data(), w.data(), info.data());
}

void query(Ks20State& s) {
    const int smaller = std::min(s.m, s.n);
    std::vector<double> pivots(size(smaller));
    int nzpvt = -1;
    ks20_extract_pivots(s.m, s.n, s.np, s.lfact, s.fact.data(), s.irnf.data(), s.iptrl.data(), s.iptru.data(), nzpvt,
                        pivots.data());
    if (nzpvt < 0 || nzpvt > smaller) broken_promise("ks20_extract_pivots: NZPVT outside 0..min(M, N)");
    std::vector<int> rows(size(s.m)), cols(size(s.n)), iw(size(std::max(s.m, s.n)));
    int rank = -1;
    ks21_identify_lu(s.m, s.n, s.iq.data(), s.np, s.lfact, s.irnf.data(), s.iptrl.data(), s.iptru.data(), rank,
                     rows.data(), cols.data(), iw.data());
    if (rank < 0 || rank > smaller) broken_promise("ks21_identify_lu: RANK outside 0..min(M, N)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t bytes) {
    open_null_unit();
    ByteReader in(data, bytes);
    const unsigned flags = in.u8();
    bool nonFinite = false;
    const tools::CoordinateMatrix coordinate = decode_matrix(in, {}, &nonFinite);
    Ks20State s;
    s.a = by_columns(coordinate, (flags & 2) != 0);
    s.m = s.a.m;
    s.n = s.a.n;
    s.ne = s.a.entries();
    s.iptra.assign(s.a.colStart.begin(), s.a.colStart.end() - 1);
    ks20_default_controls(s.cntl.data(), s.icntl.data());
    decode_controls(in, s.cntl.data(), s.icntl.data());
    if (s.ne < 1) return 0;  // KS20BD needs the arrays of at least one entry

    int estimate = 0;
    if ((flags & 1) == 0) {
        const unsigned laRaw = in.u16();
        const int la = (flags & 4) != 0 ? static_cast<int>(laRaw % (std::int64_t{s.ne} + 1)) : s.ne + laRaw;
        std::vector<int> ipIn(size(s.m)), ifirstIn(size(s.n));
        if (s.icntl[6] == 2) {
            decode_integers(in, ipIn.data(), s.m);
            decode_integers(in, ifirstIn.data(), s.n);
        }
        if (!analyse(s, la, ipIn, ifirstIn)) return 0;
        estimate = s.INFO(4);
    } else {
        const int kind = in.u8() % 3;
        if (kind == 0) {
            s.iq.assign(1, -static_cast<int>(in.u8() % 3));
        } else {
            s.iq.resize(size(s.n));
            if (kind == 1) {
                s.iq = shuffled(s.n, in.u32());
            } else {
                for (int& q : s.iq) q = in.small_int();
            }
        }
        const std::uint8_t npRaw = in.u8();
        s.np = npRaw >= 0xF0 ? in.small_int() : npRaw % (s.n + 1);
        s.ip.resize(size(s.m));
        decode_integers(in, s.ip.data(), s.m);
    }

    const int entryNeed = std::max(s.m, s.ne + 2);
    const int lfactKind = in.u8() % 3;
    const unsigned lfactRaw = in.u16();
    s.resize_factors(lfactKind == 2   ? static_cast<int>(lfactRaw % (std::int64_t{entryNeed} + 1))
                     : lfactKind == 1 ? std::max(estimate, 0) + static_cast<int>(lfactRaw)
                                      : entryNeed + static_cast<int>(lfactRaw));
    s.iptrl.resize(size(s.n));
    s.iptru.resize(size(s.n));

    const int steps = 1 + in.u8() % 12;
    for (int step = 0; step < steps; ++step) {
        switch (in.u8() % 4) {
            case 0:
            case 1: {
                const int job = in.job(1, 3);
                const unsigned changes = in.u8();
                if ((changes & 1) != 0) s.icntl[5] = in.small_int();
                if ((changes & 2) != 0) s.icntl[7] = in.small_int();
                if ((changes & 4) != 0) s.cntl[3] = in.real();
                if ((changes & 8) != 0) s.cntl[2] = in.real();
                const int valueChanges = in.u8() % 4;
                for (int c = 0; c < valueChanges; ++c) {
                    const std::size_t entry = in.u16() % size(s.ne);
                    s.a.values[entry] = in.real(nonFinite);
                }
                factorize(s, job);
                break;
            }
            case 2: {
                const int trans = in.small_int();
                if (s.factorsValid) solve(s, trans, in, nonFinite);
                break;
            }
            default:
                if (s.factorsValid) query(s);
                break;
        }
    }
    return 0;
}
