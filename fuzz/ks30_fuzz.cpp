// Fuzz target: the block-triangular path KS30AD -> KS30BD (JOB 1, 2, 3) -> KS30CD (JOB 1..4, any
// TRANS), with ks21_identify_btf on what the factorization leaves.
//
// Input (fuzz_input.hpp for the pieces):
//   u8 flags          1 the analysis is corrupted before the first factorization (see below)
//                     2 the first LA is short (u16 mod 2*NE+1) instead of 2*NE + u16
//   matrix recipe, controls (over the KS30 defaults)
//   u16 LA            see flag 2
//   job               KS30AD's JOB (1..3)
//   KEEP(1..M+N)      decode_integers, read when JOB = 2
//   IW(1..N)          decode_integers, read when ICNTL(8) != 0
//   corruption        flag 1: u8 count (mod 8, plus 1), each u8 section, u32 index, u8 mode,
//                     small integer
//   u8 steps (mod 12, plus 1), each u8 operation:
//     0, 1  KS30BD: job (1..3), u8 count (mod 4) of value changes, each u16 entry and a real
//     2     KS30CD: job (1..4), small integer TRANS, the right-hand side (decode_reals)
//     3     ks21_identify_btf, then new controls (ICNTL(8) stays as the analysis had it)
//
// Every call gets arrays of exactly the lengths ks30.hpp states. A -3 is retried with the length
// the routine reported, which must exceed the length it had; with KELSPARSE_FUZZ_STRICT_RETRIES=1 a
// KS30AD retry after a shortage inside the analysis must then succeed (INFO(3) is the LA needed;
// strict_retries). KS30CD runs only after a factorization
// that ended with INFO(1) >= 0, as its header requires.
//
// Corruption: KS30BD promises -5 for KEEP, IRN and JCN that do not hold an analysis, and that what
// passes its check leads no index of the factorization, the solves or the rank query outside their
// arrays. Sections 0..4 change what that check covers: 0 the permutations KEEP(1..M+N), 1 IPTRD and
// IPTRO, 2 the block orders, sparse step counts and NB, 3 IRN(1..NE), 4 the MAP JCN(1..NE).
// Section 5 changes any entry of KEEP (the previous factors' pointers included, which KS30BD does
// not check): then only ks21_identify_btf runs, which promises to stay inside its arrays whatever
// KEEP and IRN hold.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/rank.hpp"

using namespace kelsparse;
using namespace kelsparse::fuzz;

namespace {

constexpr int kMaxLength = 1 << 22;  // longest A/IRN/JCN a retry may ask for
constexpr int kMaxRetries = 6;
// KS30CD runs up to ICNTL(9) solves, all of them when its backward errors are not numbers (a
// finding, docs/fuzzing.md); the controls of the input are capped here to keep each run short.
constexpr int kMaxRefinementSteps = 100;

std::size_t size(std::int64_t count) {
    return static_cast<std::size_t>(count);
}

struct Ks30State {
    int m = 0, n = 0, ne = 0, la = 0;
    std::vector<double> cntl = std::vector<double>(kCntlLength);
    std::vector<int> icntl = std::vector<int>(kIcntlLength);
    std::vector<double> values;  // the current values, input entry order
    std::vector<double> a;
    std::vector<int> irn, jcn, keep;
    std::vector<int> info = std::vector<int>(kKs30InfoLength);
    std::vector<double> rinfo = std::vector<double>(kRinfoLength);

    int INFO(int k) const { return info[size(k - 1)]; }

    // Resizes A, IRN and JCN to exactly `length` entries, keeping what they hold.
    void resize(int length) {
        la = length;
        a.resize(size(la));
        a.shrink_to_fit();
        irn.resize(size(la));
        irn.shrink_to_fit();
        jcn.resize(size(la));
        jcn.shrink_to_fit();
    }
};

// KS30AD with the input entries, retried with INFO(3) after a shortage; whether it succeeded.
bool analyse(Ks30State& s, const tools::CoordinateMatrix& matrix, int job, const std::vector<int>& keepIn,
             const std::vector<int>& changed) {
    bool retryAfterInCallShortage = false;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        std::fill(s.a.begin(), s.a.end(), 0.0);
        std::fill(s.irn.begin(), s.irn.end(), 0);
        std::fill(s.jcn.begin(), s.jcn.end(), 0);
        std::copy_n(s.values.begin(), std::min(s.ne, s.la), s.a.begin());
        std::copy_n(matrix.rows.begin(), std::min(s.ne, s.la), s.irn.begin());
        std::copy_n(matrix.cols.begin(), std::min(s.ne, s.la), s.jcn.begin());
        s.keep = keepIn;
        std::vector<int> iw(size(6 * std::int64_t{s.m} + 3 * std::int64_t{s.n}));
        std::copy(changed.begin(), changed.end(), iw.begin());
        const bool inCallShortage = s.la >= 2 * std::int64_t{s.ne};  // a -3 of this call is not at entry
        KS30AD(s.m, s.n, s.ne, job, s.la, s.a.data(), s.irn.data(), s.jcn.data(), s.keep.data(), s.cntl.data(),
               s.icntl.data(), iw.data(), s.info.data(), s.rinfo.data());
        if (s.INFO(1) != status::kShortOfSpace) return s.INFO(1) >= 0;
        if (s.INFO(3) <= s.la) broken_promise("KS30AD: -3 with INFO(3) not above LA");
        if (retryAfterInCallShortage && strict_retries()) {
            broken_promise("KS30AD: a retry with LA = INFO(3) ran short again");
        }
        retryAfterInCallShortage = inCallShortage;
        if (s.INFO(3) > kMaxLength) return false;
        s.resize(s.INFO(3));
    }
    return false;
}

// KS30BD with the current values, retried with INFO(4) after a shortage; INFO(1) at the end.
int factorize(Ks30State& s, int job) {
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        std::copy_n(s.values.begin(), s.ne, s.a.begin());
        std::vector<double> w(size(s.m));
        std::vector<int> iw(size(2 * std::int64_t{s.m} + 2 * std::int64_t{s.n}));
        KS30BD(s.m, s.n, s.ne, job, s.la, s.a.data(), s.irn.data(), s.jcn.data(), s.keep.data(), s.cntl.data(),
               s.icntl.data(), w.data(), iw.data(), s.info.data(), s.rinfo.data());
        if (s.INFO(1) != status::kShortOfSpace) break;
        if (s.INFO(4) <= s.la) broken_promise("KS30BD: -3 with INFO(4) not above LA");
        if (s.INFO(4) > kMaxLength) break;
        s.resize(s.INFO(4));
    }
    return s.INFO(1);
}

void solve(Ks30State& s, int job, int trans, ByteReader& in, bool nonFinite) {
    const bool transposed = (trans & 1) != 0;
    const int d = transposed ? s.n : s.m;
    const int g = transposed ? s.m : s.n;
    std::vector<double> rhs(size(d)), x(size(g)), error(3);
    decode_reals(in, rhs.data(), d, nonFinite);
    const std::int64_t workLength = ks30_solve_work_length(s.m, s.n, trans, job);
    if (workLength < 0 || workLength > kMaxLength) broken_promise("ks30_solve_work_length out of range");
    std::vector<double> w(size(workLength));
    std::vector<int> iw(size(d));
    std::vector<int> info(kKs30InfoLength);
    s.icntl[8] = std::min(s.icntl[8], kMaxRefinementSteps);
    KS30CD(s.m, s.n, trans, job, s.la, s.a.data(), s.irn.data(), s.keep.data(), s.cntl.data(), s.icntl.data(),
           rhs.data(), x.data(), error.data(), w.data(), iw.data(), info.data());
}

// The rank query; on data that was not corrupted the rank lies in 0..min(M, N).
void identify(Ks30State& s, bool corrupted) {
    std::vector<int> rows(size(s.m)), cols(size(s.n)), iw(size(std::max(s.m, s.n)));
    int rank = -1;
    ks21_identify_btf(s.m, s.n, s.la, s.irn.data(), s.keep.data(), rank, rows.data(), cols.data(), iw.data());
    if (!corrupted && (rank < 0 || rank > std::min(s.m, s.n))) {
        broken_promise("ks21_identify_btf: RANK outside 0..min(M, N)");
    }
}

int corrupted_value(ByteReader& in, const Ks30State& s, int current, const int* section, std::size_t length) {
    const int mode = in.u8() % 4;
    const std::uint32_t index = in.u32();
    const int delta = in.small_int();
    switch (mode) {
        case 0:
            return saturate_int(std::int64_t{current} + delta);
        case 1:
            return delta;
        case 2: {
            const int extremes[] = {0,   -1,      1,    INT_MIN,  INT_MAX, s.m,  s.m + 1,
                                    s.n, s.n + 1, s.ne, s.ne + 1, -s.m,    -s.n, s.la};
            return extremes[index % std::size(extremes)];
        }
        default:
            return section[index % length];
    }
}

// Changes entries of the analysis; returns whether only the rank query may run afterwards.
bool corrupt(Ks30State& s, ByteReader& in) {
    const int count = 1 + in.u8() % 8;
    bool rankOnly = false;
    Ks30Keep keep(s.keep.data(), s.m, s.n);
    const int nb = keep.NB();
    for (int k = 0; k < count; ++k) {
        const int section = in.u8() % 6;
        const std::uint32_t index = in.u32();
        int* first = nullptr;
        std::size_t length = 0;
        int* target = nullptr;
        switch (section) {
            case 0:
                first = s.keep.data();
                length = size(s.m + s.n);
                break;
            case 1:
                first = keep.IPTRD().data();
                length = size(2 * std::int64_t{s.n} + 2);
                break;
            case 2:
                if (nb < 1 || nb > s.n) continue;
                target = index % 3 == 2 ? &keep.NB()
                                        : (index % 3 == 0 ? &keep.NBLOCK(1 + static_cast<int>(index / 3 % nb))
                                                          : &keep.MBLOCK(1 + static_cast<int>(index / 3 % nb)));
                *target = corrupted_value(in, s, *target, target, 1);
                continue;
            case 3:
                first = s.irn.data();
                length = size(s.ne);
                break;
            case 4:
                first = s.jcn.data();
                length = size(s.ne);
                break;
            default:
                first = s.keep.data();
                length = s.keep.size();
                rankOnly = true;
                break;
        }
        target = first + index % length;
        *target = corrupted_value(in, s, *target, first, length);
    }
    return rankOnly;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t bytes) {
    open_null_unit();
    ByteReader in(data, bytes);
    const unsigned flags = in.u8();
    bool nonFinite = false;
    const tools::CoordinateMatrix matrix = decode_matrix(in, {}, &nonFinite);
    Ks30State s;
    s.m = matrix.m;
    s.n = matrix.n;
    s.ne = matrix.entries();
    s.values = matrix.values;
    ks30_default_controls(s.cntl.data(), s.icntl.data());
    decode_controls(in, s.cntl.data(), s.icntl.data());
    const int icntl8 = s.icntl[7];
    const unsigned laRaw = in.u16();
    s.resize((flags & 2) != 0 ? static_cast<int>(laRaw % (2 * std::int64_t{s.ne} + 1)) : 2 * s.ne + laRaw);
    const int job = in.job(1, 3);

    const std::int64_t keepLength = s.m + 9 * std::int64_t{s.n} + 2;
    std::vector<int> keepIn(size(keepLength));
    if (job == 2) decode_integers(in, keepIn.data(), s.m + s.n);
    std::vector<int> changed;
    if (icntl8 != 0) {
        changed.resize(size(s.n));
        decode_integers(in, changed.data(), s.n);
    }
    if (!analyse(s, matrix, job, keepIn, changed)) return 0;

    const bool corrupted = (flags & 1) != 0;
    const bool rankOnly = corrupted && corrupt(s, in);
    bool solvable = false;  // the last factorization ended with INFO(1) >= 0
    const int steps = 1 + in.u8() % 12;
    for (int step = 0; step < steps; ++step) {
        const int operation = in.u8() % 4;
        if (rankOnly && operation != 3) continue;
        switch (operation) {
            case 0:
            case 1: {
                const int bdJob = in.job(1, 3);
                const int changes = in.u8() % 4;
                for (int c = 0; c < changes && s.ne > 0; ++c) {
                    const std::size_t entry = in.u16() % size(s.ne);
                    s.values[entry] = in.real(nonFinite);
                }
                solvable = factorize(s, bdJob) >= 0;
                break;
            }
            case 2: {
                const int cdJob = in.job(1, 4);
                const int trans = in.small_int();
                if (solvable) solve(s, cdJob, trans, in, nonFinite);
                break;
            }
            default:
                identify(s, corrupted);
                decode_controls(in, s.cntl.data(), s.icntl.data());
                s.icntl[7] = icntl8;
                break;
        }
    }
    return 0;
}
