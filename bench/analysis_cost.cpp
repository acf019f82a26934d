// kelsparse-analysis_cost: the block-triangular analysis (KS30AD) beside the factorization it
// prepares (KS30BD JOB 1), the sparse LU analysis alone (KS20AD) and KLU's analysis and
// factorization of square matrices (klu_analyze, klu_factor), on one generated matrix or a Matrix
// Market file. Prints the best time of each over the runs, the ratio analysis / factorization and
// our analysis + factorization over KLU's. Only the calls are timed, not the filling of the arrays.
// The analysis gets twice the LA it needs, found by a first untimed analysis. With one run it is a
// small program to profile: valgrind --tool=callgrind --toggle-collect='*timed_path*'. With
// KELSPARSE_TIGHT_LA set it gets the first length that sufficed (from 6 NE, doubled or INFO(3)).
// With KELSPARSE_PATH_ONLY set it leaves out the KS20AD run. With KELSPARSE_WRITE_MTX=FILE it
// writes the matrix to FILE in Matrix Market form instead.
//
// Usage: kelsparse-analysis_cost FAMILY SIZE [RUNS]   FAMILY: grid2d grid3d circuit arrow arrowhead
//                                                            dense blocks tall
//        kelsparse-analysis_cost FILE.mtx [RUNS]
#include <klu.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using kelsparse::tools::CoordinateMatrix;
using Clock = std::chrono::steady_clock;

std::size_t sz(std::int64_t n) {
    return static_cast<std::size_t>(std::max<std::int64_t>(n, 1));
}

bool make_matrix(const std::string& family, int size, CoordinateMatrix& a) {
    namespace g = kelsparse::tools;
    if (family == "grid2d")
        a = g::convection_diffusion_2d(size);
    else if (family == "grid3d")
        a = g::convection_diffusion_3d(size);
    else if (family == "circuit")
        a = g::circuit_like(size);
    else if (family == "arrow")
        a = g::arrow_last(size);
    else if (family == "arrowhead")
        a = g::arrowhead(size);
    else if (family == "dense")
        a = g::dense_lines(size, 4);
    else if (family == "blocks")
        a = g::many_small_blocks(size);
    else if (family == "tall")
        a = g::tall(size, size * 2 / 7);
    else
        return false;
    return true;
}

struct Times {
    double analyse = 1e300, factorize = 1e300, kernel = 1e300, klu = 1e300;
    int status = 0;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PathArrays {
    std::array<double, 10> cntl{};
    std::array<int, 20> icntl{};
    std::array<int, 20> info{};
    std::array<double, 10> rinfo{};
    std::vector<int> keep, iw, irn, jcn;
    std::vector<double> w, a;

    explicit PathArrays(const CoordinateMatrix& x) {
        kelsparse::ks30_default_controls(cntl.data(), icntl.data());
        icntl[2] = 0;
        icntl[6] = 0;
        keep.resize(sz(std::int64_t{x.m} + 9 * std::int64_t{x.n} + 7));
        iw.resize(sz(6 * std::int64_t{x.m} + 3 * std::int64_t{x.n}));
        w.resize(sz(6 * std::int64_t{std::max(x.m, x.n)}));
    }
    // The input in the first NE places of arrays of length LA, as a caller hands it over.
    void prepare(const CoordinateMatrix& x, std::int64_t la) {
        a.assign(sz(la), 0.0);
        irn.assign(sz(la), 0);
        jcn.assign(sz(la), 0);
        std::copy(x.values.begin(), x.values.end(), a.begin());
        std::copy(x.rows.begin(), x.rows.end(), irn.begin());
        std::copy(x.cols.begin(), x.cols.end(), jcn.begin());
    }
    void analyse(const CoordinateMatrix& x, std::int64_t la) {
        prepare(x, la);
        call_analysis(x, la);
    }
    void call_analysis(const CoordinateMatrix& x, std::int64_t la) {
        kelsparse::KS30AD(x.m, x.n, x.entries(), 1, static_cast<int>(la), a.data(), irn.data(), jcn.data(), keep.data(),
                          cntl.data(), icntl.data(), iw.data(), info.data(), rinfo.data());
    }
};

// The LA a user gives the analysis once it knows INFO(3): twice what it needed, as kelsparse-bench
// does (with less the analysis spends its time compressing its file). Found from 6 NE upwards.
std::int64_t sized_length(const CoordinateMatrix& x) {
    PathArrays p(x);
    std::int64_t la = 6 * std::int64_t{x.entries()};
    for (int attempt = 0; attempt < 40; ++attempt) {
        p.analyse(x, la);
        if (p.info[0] != kelsparse::status::kShortOfSpace) break;
        la = std::max<std::int64_t>(p.info[2], 2 * la);
    }
    if (std::getenv("KELSPARSE_TIGHT_LA") != nullptr) return la;  // short of space: the compressions' cost
    return std::min<std::int64_t>(std::max<std::int64_t>(la, 2 * std::int64_t{p.info[2]}), 0x7fffffff);
}

// One analysis and its factorization, timed (the part to profile: --toggle-collect=*timed_path*).
[[gnu::noinline]] void timed_path(const CoordinateMatrix& x, std::int64_t la, Times& t) {
    PathArrays p(x);
    p.prepare(x, la);  // untimed: filling the arrays is the caller's part
    auto start = Clock::now();
    p.call_analysis(x, la);
    t.analyse = std::min(t.analyse, since(start));
    t.status = p.info[0];
    if (p.info[0] < 0) return;
    const std::int64_t need = std::max<std::int64_t>(p.info[3], la);
    p.a.resize(sz(need));
    p.irn.resize(sz(need));
    std::copy(x.values.begin(), x.values.end(), p.a.begin());
    start = Clock::now();
    kelsparse::KS30BD(x.m, x.n, x.entries(), 1, static_cast<int>(need), p.a.data(), p.irn.data(), p.jcn.data(),
                      p.keep.data(), p.cntl.data(), p.icntl.data(), p.w.data(), p.iw.data(), p.info.data(),
                      p.rinfo.data());
    t.factorize = std::min(t.factorize, since(start));
    if (p.info[0] < 0) t.status = p.info[0];
}

void run_kernel(const CoordinateMatrix& x, Times& t) {
    const kelsparse::tools::ColumnMatrix c = kelsparse::tools::to_columns(x);
    const int m = c.m, n = c.n, ne = c.entries();
    std::array<double, 10> cntl{};
    std::array<int, 20> icntl{};
    kelsparse::ks20_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    std::array<int, 15> info{};
    std::array<double, 10> rinfo{};
    for (std::int64_t la = 4 * std::int64_t{ne}; la < 0x7fffffff; la *= 2) {
        std::vector<double> a(sz(la));
        std::vector<int> irn(sz(la)), jcn(sz(la)), iq(c.colStart.begin(), c.colStart.end() - 1), ip(sz(m));
        std::copy(c.values.begin(), c.values.end(), a.begin());
        std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin());
        std::vector<int> w1(sz(m)), w2(sz(m)), w3(sz(m)), w4(sz(m)), w5(sz(m)), v1(sz(n)), v2(sz(n)), v3(sz(n)),
            v4(sz(n));
        int np = 0;
        const auto start = Clock::now();
        kelsparse::KS20AD(m, n, ne, static_cast<int>(la), a.data(), irn.data(), jcn.data(), iq.data(), cntl.data(),
                          icntl.data(), ip.data(), np, w1.data(), w2.data(), w3.data(), w4.data(), w5.data(), v1.data(),
                          v2.data(), v3.data(), v4.data(), info.data(), rinfo.data());
        const double ms = since(start);
        if (info[0] != kelsparse::status::kShortOfSpace) {
            t.kernel = std::min(t.kernel, ms);
            return;
        }
    }
}

// KLU's analysis and factorization, with its default controls; unset when KLU fails.
void run_klu(const CoordinateMatrix& x, Times& t) {
    const kelsparse::tools::ColumnMatrix c = kelsparse::tools::to_columns(x);
    std::vector<int> start(c.colStart.begin(), c.colStart.end()), rows(c.rowIndex.begin(), c.rowIndex.end());
    for (int& k : start) --k;  // KLU counts from 0
    for (int& i : rows) --i;
    std::vector<double> values(c.values.begin(), c.values.end());
    klu_common common;
    klu_defaults(&common);
    const auto begin = Clock::now();
    klu_symbolic* symbolic = klu_analyze(c.n, start.data(), rows.data(), &common);
    klu_numeric* numeric =
        symbolic != nullptr ? klu_factor(start.data(), rows.data(), values.data(), symbolic, &common) : nullptr;
    const double ms = since(begin);
    if (numeric != nullptr) t.klu = std::min(t.klu, ms);
    if (numeric != nullptr) klu_free_numeric(&numeric, &common);
    if (symbolic != nullptr) klu_free_symbolic(&symbolic, &common);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FAMILY SIZE [RUNS] | FILE.mtx [RUNS]\n", argv[0]);
        return 2;
    }
    CoordinateMatrix a;
    int runs = 1;
    const std::string first = argv[1];
    if (first.size() > 4 && first.substr(first.size() - 4) == ".mtx") {
        a = kelsparse::tools::read_matrix_market(first);
        if (argc > 2) runs = std::atoi(argv[2]);
    } else {
        if (argc < 3 || !make_matrix(first, std::atoi(argv[2]), a)) {
            std::fprintf(stderr, "unknown family or size: %s\n", first.c_str());
            return 2;
        }
        if (argc > 3) runs = std::atoi(argv[3]);
    }
    if (const char* file = std::getenv("KELSPARSE_WRITE_MTX")) {  // the matrix for other programs, then stop
        std::FILE* out = std::fopen(file, "w");
        if (out == nullptr) return 1;
        std::fprintf(out, "%%%%MatrixMarket matrix coordinate real general\n%d %d %d\n", a.m, a.n, a.entries());
        for (std::size_t k = 0; k < a.values.size(); ++k) {
            std::fprintf(out, "%d %d %.17g\n", a.rows[k], a.cols[k], a.values[k]);
        }
        return std::fclose(out) == 0 ? 0 : 1;
    }
    const bool kernelToo = std::getenv("KELSPARSE_PATH_ONLY") == nullptr;
    Times t;
    const std::int64_t la = sized_length(a);
    for (int r = 0; r < std::max(runs, 1); ++r) {
        timed_path(a, la, t);
        if (kernelToo && a.m == a.n) run_kernel(a, t);
        if (a.m == a.n) run_klu(a, t);
    }
    std::printf("%s m=%d n=%d ne=%d status=%d analyse=%.3f ms factorize=%.3f ms ratio=%.2f", a.name.c_str(), a.m, a.n,
                a.entries(), t.status, t.analyse, t.factorize, t.analyse / t.factorize);
    if (t.kernel < 1e300) std::printf(" ks20ad=%.3f ms", t.kernel);
    if (t.klu < 1e300) std::printf(" klu=%.3f ms over_klu=%.2f", t.klu, (t.analyse + t.factorize) / t.klu);
    std::printf("\n");
    return 0;
}
