// kelsparse-analysis_cost: the block-triangular analysis (KS30AD) beside the factorization it
// prepares (KS30BD JOB 1) and the sparse LU analysis alone (KS20AD), on one generated matrix or a
// Matrix Market file. Prints the best time of each over the runs and the ratio analysis /
// factorization. With one run it is a small program to profile (valgrind --tool=callgrind).
//
// Usage: kelsparse-analysis_cost FAMILY SIZE [RUNS]   FAMILY: grid2d grid3d circuit arrow arrowhead
//                                                            dense blocks tall
//        kelsparse-analysis_cost FILE.mtx [RUNS]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    double analyse = 1e300, factorize = 1e300, kernel = 1e300;
    int status = 0;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run_path(const CoordinateMatrix& x, Times& t) {
    const int m = x.m, n = x.n, ne = x.entries();
    std::array<double, 10> cntl{};
    std::array<int, 20> icntl{};
    kelsparse::ks30_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    icntl[6] = 0;
    std::array<int, 20> info{};
    std::array<double, 10> rinfo{};
    std::vector<int> keep(sz(std::int64_t{m} + 9 * std::int64_t{n} + 7)), iw(sz(6 * std::int64_t{m} + 3 * n));
    std::vector<double> w(sz(6 * std::int64_t{std::max(m, n)}));
    std::int64_t la = 6 * std::int64_t{ne};
    std::vector<double> a;
    std::vector<int> irn, jcn;
    for (;;) {
        a.assign(sz(la), 0.0);
        irn.assign(sz(la), 0);
        jcn.assign(sz(la), 0);
        std::copy(x.values.begin(), x.values.end(), a.begin());
        std::copy(x.rows.begin(), x.rows.end(), irn.begin());
        std::copy(x.cols.begin(), x.cols.end(), jcn.begin());
        const auto start = Clock::now();
        kelsparse::KS30AD(m, n, ne, 1, static_cast<int>(la), a.data(), irn.data(), jcn.data(), keep.data(), cntl.data(),
                          icntl.data(), iw.data(), info.data(), rinfo.data());
        const double ms = since(start);
        if (info[0] != -3) {
            t.analyse = std::min(t.analyse, ms);
            break;
        }
        la = std::max<std::int64_t>(info[2], 2 * la);
    }
    t.status = info[0];
    if (info[0] < 0) return;
    const std::int64_t need = std::max<std::int64_t>(info[3], la);
    a.resize(sz(need));
    irn.resize(sz(need));
    std::copy(x.values.begin(), x.values.end(), a.begin());
    const auto start = Clock::now();
    kelsparse::KS30BD(m, n, ne, 1, static_cast<int>(need), a.data(), irn.data(), jcn.data(), keep.data(), cntl.data(),
                      icntl.data(), w.data(), iw.data(), info.data(), rinfo.data());
    t.factorize = std::min(t.factorize, since(start));
    if (info[0] < 0) t.status = info[0];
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
        if (info[0] != -3) {
            t.kernel = std::min(t.kernel, ms);
            return;
        }
    }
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
    const bool kernelToo = std::getenv("KELSPARSE_PATH_ONLY") == nullptr;
    Times t;
    for (int r = 0; r < std::max(runs, 1); ++r) {
        run_path(a, t);
        if (kernelToo && a.m == a.n) run_kernel(a, t);
    }
    std::printf("%s m=%d n=%d ne=%d status=%d analyse=%.3f ms factorize=%.3f ms ratio=%.2f ks20ad=%.3f ms\n",
                a.name.c_str(), a.m, a.n, a.entries(), t.status, t.analyse, t.factorize, t.analyse / t.factorize,
                t.kernel);
    return 0;
}
