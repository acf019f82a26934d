// kelsparse-hash: runs the sparse LU kernel (KS20AD, KS20BD, KS20CD) and the block-triangular path
// (KS30AD, KS30BD, KS30CD) on the real matrices and on the generated families, both orientations,
// every JOB and the main control variants, and prints one hash per output array. Two builds whose
// outputs agree line by line compute the same pivots, factors and solutions, and report the same
// INFO and RINFO. The lengths the runs use are fixed by a schedule (three times NE, then doubled),
// never taken from INFO, so that a changed storage figure does not change what else is compared.
//
// Output: one line per array, "<matrix> <variant> <array> <hash>"; INFO and RINFO are printed in
// full. Lines of the variant "short" (a run with too little space) and arrays marked "scratch" are
// what the routines leave in their work space, not results.
//
// Usage: kelsparse-hash [--generated] [matrix.mtx ...]
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using kelsparse::tools::ColumnMatrix;
using kelsparse::tools::CoordinateMatrix;

// Hashes the raw bytes of `count` elements, not their values: each byte is XORed into the running
// value, which is then multiplied by a fixed odd constant. So 0.0 and -0.0, or two NaNs with
// different bits, hash differently, and the result depends on the machine's byte order and type
// sizes.
template <typename T>
std::uint64_t fnv(const T* data, std::size_t count) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < count * sizeof(T); ++k) {
        h ^= bytes[k];
        h *= 1099511628211ull;
    }
    return h;
}

// Shared prefix of every printed line; each put and put_info reads it, so callers set it before
// printing, and nested helpers that print overwrite it.
std::string label;  // "<matrix> <variant>"

// Hashes at most `count` elements; a count past the end is clamped to the vector's size. The hash
// prints as 16 hex digits, so lines line up across builds.
template <typename T>
void put(const char* array, const std::vector<T>& v, std::size_t count) {
    std::printf("%s %s %016llx\n", label.c_str(), array,
                static_cast<unsigned long long>(fnv(v.data(), std::min(count, v.size()))));
}
template <typename T>
void put(const char* array, const std::vector<T>& v) {
    put(array, v, v.size());
}

// RINFO prints in hex floating form (%a), so two builds match only when every bit of each figure
// agrees, not merely its rounded decimal.
void put_info(const int* info, int count, const double* rinfo, int rcount) {
    std::printf("%s INFO", label.c_str());
    for (int k = 0; k < count; ++k) std::printf(" %d", info[k]);
    std::printf("\n%s RINFO", label.c_str());
    for (int k = 0; k < rcount; ++k) std::printf(" %a", rinfo[k]);
    std::printf("\n");
}

// Lengths below 1 become 1, so an empty dimension still gets a one-element array with a valid data
// pointer.
std::size_t sz(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 1));
}

// Swaps the row and column of each entry and keeps their order. Both orientations then run through
// the same code, and the "^T" name keeps their output lines apart.
CoordinateMatrix transposed(const CoordinateMatrix& a) {
    CoordinateMatrix t;
    t.m = a.n;
    t.n = a.m;
    t.name = a.name + "^T";
    for (int k = 0; k < a.entries(); ++k) {
        const auto e = static_cast<std::size_t>(k);
        t.add(a.cols[e], a.rows[e], a.values[e]);
    }
    return t;
}

// Deterministic right-hand side, the same in every build. For example k = 0 gives 1.0 - 0.5 = 0.5,
// k = 1 gives 1.001, and k = 3 gives 1.003 - 0.5 = 0.503.
std::vector<double> right_hand_side(int count) {
    std::vector<double> b(sz(count));
    for (int k = 0; k < count; ++k) b[static_cast<std::size_t>(k)] = 1.0 + 0.001 * (k % 97) - 0.5 * (k % 3 == 0);
    return b;
}

// What the KS20AD call hands to the factorization: the permutations, NP and INFO, whose INFO(4)
// seeds the factor length.
struct Ks20Analysis {
    std::vector<int> ip, iq;
    int np = 0;
    std::array<int, 15> info{};
    std::array<double, 10> rinfo{};
};

// One KS20AD call with length `la`; prints its outputs; returns them.
Ks20Analysis ks20_analyse(const ColumnMatrix& c, int la, const double* cntl, const int* icntl, const std::string& name,
                          bool print) {
    // A and IRN carry the entries column by column in their first NE places, with zeros after. IQ
    // gets each column's start without the final end marker, and IP and IFIRST start as the
    // identity counted from 1.
    const int m = c.m, n = c.n, ne = c.entries();
    std::vector<double> a(sz(la), 0.0);
    std::vector<int> irn(sz(la), 0), jcn(sz(la), 0);
    std::copy(c.values.begin(), c.values.end(), a.begin());
    std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin());
    Ks20Analysis r;
    r.iq.assign(c.colStart.begin(), c.colStart.end() - 1);
    r.ip.resize(sz(m));
    for (int i = 0; i < m; ++i) r.ip[static_cast<std::size_t>(i)] = i + 1;
    std::vector<int> ifirst(sz(n));
    for (int j = 0; j < n; ++j) ifirst[static_cast<std::size_t>(j)] = j + 1;
    std::vector<int> colhead(sz(m)), rowlen(sz(m)), rowprev(sz(m)), rownext(sz(m)), iw(sz(m));
    std::vector<int> collen(sz(n)), colprev(sz(n)), colnext(sz(n));
    kelsparse::KS20AD(m, n, ne, la, a.data(), irn.data(), jcn.data(), r.iq.data(), cntl, icntl, r.ip.data(), r.np,
                      colhead.data(), rowlen.data(), rowprev.data(), rownext.data(), iw.data(), ifirst.data(),
                      collen.data(), colprev.data(), colnext.data(), r.info.data(), r.rinfo.data());
    // Search runs return before label is set, so untried lengths print nothing and leave the
    // prefix alone.
    if (!print) return r;
    label = name;
    put_info(r.info.data(), 15, r.rinfo.data(), 10);
    std::printf("%s NP %d\n", label.c_str(), r.np);
    put("IP", r.ip);
    put("IQ", r.iq);
    put("scratch:A", a);
    put("scratch:IRN", irn);
    put("scratch:JCN", jcn);
    put("scratch:COLHEAD", colhead);
    put("scratch:ROWLEN", rowlen);
    put("scratch:ROWPREV", rowprev);
    put("scratch:ROWNEXT", rownext);
    put("scratch:IW", iw);
    put("scratch:IFIRST", ifirst);
    put("scratch:COLLEN", collen);
    put("scratch:COLPREV", colprev);
    put("scratch:COLNEXT", colnext);
    return r;
}

// KS20AD with LA = 3 NE doubled while it reports -3.
Ks20Analysis ks20_analyse_growing(const ColumnMatrix& c, const double* cntl, const int* icntl,
                                  const std::string& name) {
    // Fixed schedule: NE = 1000 tries 3000, 6000, 12000, and so on. `last` stops it once a further
    // doubling would pass the int range. The chosen length is then analysed again with printing
    // on, so the printed arrays come from one fresh call.
    for (std::int64_t la = 3 * std::int64_t{c.entries()};; la *= 2) {
        const bool last = 2 * la > 0x7fffffff;
        Ks20Analysis r = ks20_analyse(c, static_cast<int>(la), cntl, icntl, name, false);
        if (r.info[0] != kelsparse::status::kShortOfSpace || last)
            return ks20_analyse(c, static_cast<int>(la), cntl, icntl, name, true);
    }
}

void ks20_factorize_and_solve(const ColumnMatrix& c, const Ks20Analysis& an, const double* cntl, const int* icntl,
                              const std::string& base) {
    const int m = c.m, n = c.n, ne = c.entries();
    // Starting factor length: the larger of INFO(4) and 2 NE, e.g. INFO(4) = 800 and NE = 500 give
    // 1000. A length doubled for one JOB carries over to the next.
    int lfact = std::max(an.info[3], 2 * ne);
    std::vector<int> ip = an.ip;
    std::vector<double> fact, w(sz(m));
    std::vector<int> irnf, iptrl(sz(n)), iptru(sz(n)), iw(sz(m + 2 * n));
    std::array<int, 15> info{};
    std::array<double, 10> rinfo{};
    for (int job = 1; job <= 3; ++job) {
        for (;;) {
            fact.assign(sz(lfact), 0.0);
            irnf.assign(sz(lfact), 0);
            // JOB 2 and 3 need JOB 1's stored factors in FACT, so JOB 1 runs again at the current
            // length on a copy of IP. The later JOB then sees IP as JOB 1 left it.
            if (job > 1) {
                // Refactorizations start from the stored factors of JOB 1: repeat it at this length.
                std::vector<int> ip1 = an.ip;
                kelsparse::KS20BD(m, n, ne, 1, c.values.data(), c.rowIndex.data(), c.colStart.data(), cntl, icntl,
                                  ip1.data(), an.iq.data(), an.np, lfact, fact.data(), irnf.data(), iptrl.data(),
                                  iptru.data(), w.data(), iw.data(), info.data(), rinfo.data());
                ip = ip1;
            } else {
                ip = an.ip;
            }
            kelsparse::KS20BD(m, n, ne, job, c.values.data(), c.rowIndex.data(), c.colStart.data(), cntl, icntl,
                              ip.data(), an.iq.data(), an.np, lfact, fact.data(), irnf.data(), iptrl.data(),
                              iptru.data(), w.data(), iw.data(), info.data(), rinfo.data());
            // Doubling stops past 0x3fffffff, so lfact never overflows int. The last short result
            // is then printed as it is.
            if (info[0] != kelsparse::status::kShortOfSpace || lfact > 0x3fffffff) break;
            lfact *= 2;
        }
        label = base + " KS20BD-JOB" + std::to_string(job);
        put_info(info.data(), 15, rinfo.data(), 10);
        put("IP", ip);
        put("FACT", fact);
        put("IRNF", irnf);
        put("IPTRL", iptrl);
        put("IPTRU", iptru);
        put("scratch:W", w);
        put("scratch:IW", iw);
        // A failed factorization is still printed, but its factors are not solved with.
        if (info[0] < 0) continue;
        for (int trans = 0; trans <= 1; ++trans) {
            // The transposed solve takes a right-hand side of length n, the plain one of length m.
            // X is sized for the larger so either fits.
            std::vector<double> b = right_hand_side(trans ? n : m);
            std::vector<double> x(sz(std::max(m, n))), ws(sz(std::max(m, n)));
            std::array<int, 15> sinfo{};
            kelsparse::KS20CD(m, n, icntl, an.iq.data(), an.np, trans, lfact, fact.data(), irnf.data(), iptrl.data(),
                              iptru.data(), b.data(), x.data(), ws.data(), sinfo.data());
            label = base + " KS20CD-JOB" + std::to_string(job) + "-TRANS" + std::to_string(trans);
            std::printf("%s INFO1 %d\n", label.c_str(), sinfo[0]);
            put("X", x);
        }
    }
}

// Each variant changes ICNTL(4), ICNTL(6), ICNTL(7), CNTL(1) and CNTL(3) (0-based indices 3, 5, 6,
// 0, 2) from the defaults. Only those marked `factorize` go on to KS20BD and KS20CD, and only when
// the analysis reports no error.
void ks20_all(const CoordinateMatrix& matrix) {
    const ColumnMatrix c = kelsparse::tools::to_columns(matrix);
    // Matrices with no entries are skipped; the length schedule would start at zero.
    if (c.entries() < 1) return;
    struct Variant {
        const char* name;
        int icntl4, icntl6, icntl7;
        double cntl1, cntl3;
        bool factorize;
    };
    const Variant variants[] = {
        {"KS20AD-default", 3, 0, 0, 0.5, 0.0, true},   {"KS20AD-rows", 0, 0, 0, 0.5, 0.0, true},
        {"KS20AD-diagonal", 3, 0, 1, 0.5, 0.0, false}, {"KS20AD-drop", 3, 0, 0, 0.5, 1e-3, true},
        {"KS20AD-held", 0, 3, 0, 0.5, 0.0, false},     {"KS20AD-dense1", 3, 0, 0, 1.0, 0.0, false},
        {"KS20AD-limit1", -1, 0, 0, 0.5, 0.0, false},
    };
    for (const Variant& v : variants) {
        std::array<double, 10> cntl{};
        std::array<int, 20> icntl{};
        kelsparse::ks20_default_controls(cntl.data(), icntl.data());
        icntl[2] = 0;
        icntl[3] = v.icntl4;
        icntl[5] = v.icntl6;
        icntl[6] = v.icntl7;
        cntl[0] = v.cntl1;
        cntl[2] = v.cntl3;
        label = matrix.name + " " + v.name;
        const Ks20Analysis an = ks20_analyse_growing(c, cntl.data(), icntl.data(), label);
        if (v.factorize && an.info[0] >= 0) ks20_factorize_and_solve(c, an, cntl.data(), icntl.data(), label);
        if (std::strcmp(v.name, "KS20AD-default") == 0 || std::strcmp(v.name, "KS20AD-rows") == 0) {
            // Too little space: what is reported for the retry (INFO only).
            for (int la : {c.entries(), c.entries() + c.entries() / 4 + 1}) {
                const Ks20Analysis s = ks20_analyse(c, la, cntl.data(), icntl.data(), label, false);
                label = matrix.name + " short-" + v.name + "-LA" + std::to_string(la);
                put_info(s.info.data(), 15, s.rinfo.data(), 10);
            }
        }
    }
}

// Every array of one KS30 sequence in one value, so a copy gives each factorization JOB the same
// analysed start.
struct Ks30Arrays {
    int m = 0, n = 0, ne = 0, la = 0;
    std::array<double, 10> cntl{};
    std::array<int, 20> icntl{};
    std::vector<double> a, w;
    std::vector<int> irn, jcn, keep, iw;
    std::array<int, 20> info{};
    std::array<double, 10> rinfo{};
};

// Every array gets a fixed initial content (IW all ones, the rest zeros) because the scratch
// arrays are hashed. The same start in each build keeps those hashes comparable. KEEP holds m + 9n
// + 7 entries, IW 6m + 3n, and W 6 max(m, n).
Ks30Arrays ks30_arrays(const CoordinateMatrix& x, int la) {
    Ks30Arrays s;
    s.m = x.m;
    s.n = x.n;
    s.ne = x.entries();
    s.la = la;
    kelsparse::ks30_default_controls(s.cntl.data(), s.icntl.data());
    s.icntl[2] = 0;
    s.icntl[6] = 0;  // a structurally singular matrix is analysed as one block
    s.a.assign(sz(la), 0.0);
    s.irn.assign(sz(la), 0);
    s.jcn.assign(sz(la), 0);
    std::copy(x.values.begin(), x.values.end(), s.a.begin());
    std::copy(x.rows.begin(), x.rows.end(), s.irn.begin());
    std::copy(x.cols.begin(), x.cols.end(), s.jcn.begin());
    s.keep.assign(sz(std::int64_t{s.m} + 9 * std::int64_t{s.n} + 7), 0);
    s.iw.assign(sz(6 * std::int64_t{s.m} + 3 * std::int64_t{s.n}), 1);
    s.w.assign(sz(6 * std::int64_t{std::max(s.m, s.n)}), 0.0);
    return s;
}

// For JOB 2 the permutations from an earlier JOB 1 go into the front of KEEP before the call.
void ks30_analyse(Ks30Arrays& s, int job, const std::vector<int>& permutations) {
    if (job == 2) std::copy(permutations.begin(), permutations.end(), s.keep.begin());
    kelsparse::KS30AD(s.m, s.n, s.ne, job, s.la, s.a.data(), s.irn.data(), s.jcn.data(), s.keep.data(), s.cntl.data(),
                      s.icntl.data(), s.iw.data(), s.info.data(), s.rinfo.data());
}

void ks30_all(const CoordinateMatrix& x) {
    if (x.entries() < 1) return;
    std::vector<int> permutations;
    // JOB 1 runs before JOB 2 because JOB 2 reads the permutations JOB 1 leaves.
    for (int job : {1, 3, 2}) {
        const std::string base = x.name + " KS30AD-JOB" + std::to_string(job);
        Ks30Arrays s;
        // Same schedule as KS20: 3 NE, doubled while short, and stopped once another doubling
        // would pass the int range.
        for (std::int64_t la = 3 * std::int64_t{x.entries()};; la *= 2) {
            s = ks30_arrays(x, static_cast<int>(la));
            ks30_analyse(s, job, permutations);
            if (s.info[0] != kelsparse::status::kShortOfSpace || 2 * la > 0x7fffffff) break;
        }
        label = base;
        put_info(s.info.data(), 20, s.rinfo.data(), 10);
        put("KEEP", s.keep);
        put("IRN", s.irn);
        // JCN is hashed twice: its first NE places as a result, then the whole array as work
        // space.
        put("JCN", s.jcn, static_cast<std::size_t>(s.ne));
        put("scratch:JCN", s.jcn);
        put("scratch:A", s.a);
        put("scratch:IW", s.iw);
        // The first m + n entries of KEEP are kept for JOB 2. This happens before the error check,
        // so even a failed JOB 1 supplies them.
        if (job == 1) permutations.assign(s.keep.begin(), s.keep.begin() + s.m + s.n);
        if (s.info[0] < 0) continue;
        // Short space: what is reported for the retry.
        {
            // A length below 3 NE, e.g. NE = 800 gives 1701, to record the INFO reported for a
            // retry.
            Ks30Arrays t = ks30_arrays(x, 2 * x.entries() + x.entries() / 8 + 1);
            ks30_analyse(t, job, permutations);
            label = x.name + " short-KS30AD-JOB" + std::to_string(job);
            put_info(t.info.data(), 20, t.rinfo.data(), 10);
        }
        // JOB 2 analyses are only printed and checked for short space, never factorized.
        if (job == 2) continue;
        // Factorize: the analysed arrays, grown by doubling while short.
        const Ks30Arrays analysed = s;
        for (int fjob = 1; fjob <= 3; ++fjob) {
            Ks30Arrays f = analysed;
            for (;;) {
                // Values are copied back into the first NE places on every pass, because an
                // earlier call may have overwritten A.
                std::copy(x.values.begin(), x.values.end(), f.a.begin());
                if (fjob > 1) {
                    // JOB 2 and 3 need JOB 1's factors first, then the original values again for
                    // their own call.
                    kelsparse::KS30BD(f.m, f.n, f.ne, 1, f.la, f.a.data(), f.irn.data(), f.jcn.data(), f.keep.data(),
                                      f.cntl.data(), f.icntl.data(), f.w.data(), f.iw.data(), f.info.data(),
                                      f.rinfo.data());
                    std::copy(x.values.begin(), x.values.end(), f.a.begin());
                }
                kelsparse::KS30BD(f.m, f.n, f.ne, fjob, f.la, f.a.data(), f.irn.data(), f.jcn.data(), f.keep.data(),
                                  f.cntl.data(), f.icntl.data(), f.w.data(), f.iw.data(), f.info.data(),
                                  f.rinfo.data());
                if (f.info[0] != kelsparse::status::kShortOfSpace || f.la > 0x3fffffff) break;
                // Growth keeps the leading contents and pads with zeros. The cap at 0x3fffffff
                // keeps the doubled length inside int.
                f.la *= 2;
                f.a.resize(sz(f.la));
                f.irn.resize(sz(f.la));
                f.jcn.resize(sz(f.la));
            }
            label = base + " KS30BD-JOB" + std::to_string(fjob);
            put_info(f.info.data(), 20, f.rinfo.data(), 10);
            put("A", f.a);
            put("IRN", f.irn);
            put("KEEP", f.keep);
            put("scratch:W", f.w);
            put("scratch:IW", f.iw);
            if (f.info[0] < 0) continue;
            // Each solve JOB in both orientations, with W sized by ks30_solve_work_length for that
            // JOB and orientation, and IW by the right-hand side's length.
            for (int cjob = 1; cjob <= 4; ++cjob) {
                for (int trans = 0; trans <= 1; ++trans) {
                    const int d = trans ? f.n : f.m;
                    std::vector<double> rhs = right_hand_side(d);
                    std::vector<double> out(sz(std::max(f.m, f.n))), error(3);
                    std::vector<double> w(sz(kelsparse::ks30_solve_work_length(f.m, f.n, trans, cjob)));
                    std::vector<int> iw(sz(d));
                    std::array<int, 20> info{};
                    kelsparse::KS30CD(f.m, f.n, trans, cjob, f.la, f.a.data(), f.irn.data(), f.keep.data(),
                                      f.cntl.data(), f.icntl.data(), rhs.data(), out.data(), error.data(), w.data(),
                                      iw.data(), info.data());
                    label = base + " KS30BD-JOB" + std::to_string(fjob) + " KS30CD-JOB" + std::to_string(cjob) +
                            "-TRANS" + std::to_string(trans);
                    // All 20 INFO entries print in decimal; the solve reports no RINFO.
                    std::printf("%s INFO", label.c_str());
                    for (int k = 0; k < 20; ++k) std::printf(" %d", info[static_cast<std::size_t>(k)]);
                    std::printf("\n");
                    put("X", out);
                    put("ERROR", error);
                }
            }
        }
    }
}

// Fixed sizes and arguments, so every build analyses the same generated matrices in the same
// order.
std::vector<CoordinateMatrix> generated() {
    namespace g = kelsparse::tools;
    std::vector<CoordinateMatrix> list;
    list.push_back(g::convection_diffusion_2d(20));
    list.push_back(g::convection_diffusion_2d(45));
    list.push_back(g::convection_diffusion_3d(8));
    list.push_back(g::circuit_like(3000));
    list.push_back(g::circuit_like(12000, 7));
    list.push_back(g::arrowhead(500));
    list.push_back(g::arrow_last(3000));
    list.push_back(g::dense_lines(3000, 3));
    list.push_back(g::many_small_blocks(800));
    list.push_back(g::tall(2400, 700));
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<CoordinateMatrix> matrices;
    bool onlyGenerated = false;
    bool explicitPaths = false;
    std::vector<std::string> paths;
    // Any argument other than --generated is taken as a path. Naming paths leaves the generated
    // set out.
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--generated") == 0) {
            onlyGenerated = true;
        } else {
            paths.push_back(argv[k]);
            explicitPaths = true;
        }
    }
    if (paths.empty() && !onlyGenerated) {
        const std::filesystem::path folder = KELSPARSE_MATRICES_DIR;
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.path().extension() == ".mtx") paths.push_back(entry.path().string());
            }
        } else {
            std::fprintf(stderr, "real matrices not found (%s): generated matrices only\n", folder.c_str());
        }
        // Directory order is unspecified, so sorting fixes the order of the output lines across
        // machines.
        std::sort(paths.begin(), paths.end());
    }
    for (const std::string& path : paths) {
        CoordinateMatrix a = kelsparse::tools::read_matrix_market(path);
        // Names come from the file stem alone, so the printed lines do not depend on the folder
        // the matrices came from.
        a.name = std::filesystem::path(path).stem().string();
        matrices.push_back(std::move(a));
    }
    if (!explicitPaths) {
        for (CoordinateMatrix& a : generated()) matrices.push_back(std::move(a));
    }
    for (const CoordinateMatrix& a : matrices) {
        // The list copies `a`, then each matrix runs in both orientations, KS20 first and then
        // KS30.
        for (const CoordinateMatrix& x : {a, transposed(a)}) {
            ks20_all(x);
            ks30_all(x);
            // Flushing after each matrix keeps the lines already done in the output if a later run
            // aborts.
            std::fflush(stdout);
        }
    }
    return 0;
}
