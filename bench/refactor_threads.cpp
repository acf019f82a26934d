// Times the JOB 2 refactorization of KS20BD on one thread and on a team, with the team used
// whatever the size, on the generated families: what the size above which the kernel uses its
// threads was chosen from.
//
// Usage: kelsparse-refactor_threads [--threads N (default 2)] [--large]
//
// Per matrix: the stored factor entries a refactorization recomputes, the number of levels of the
// dependency graph of the positions (position j needs the positions of its stored U part) and the
// positions per level, the parallelism (operations over the operations on the longest chain of
// dependencies: the most any number of threads could gain), and the median of 21 runs on one
// thread and on the team, the two alternating so that both see the same load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks20.hpp"
#include "ks20/worker_pool.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"

namespace {

using namespace kelsparse;

constexpr int kRuns = 21;

struct Named {
    std::string name;
    tools::CoordinateMatrix matrix;
};

// The matrix analysed and factorized once, ready for JOB 2 calls.
struct Factorized {
    tools::ColumnMatrix a;
    std::vector<double> cntl = std::vector<double>(kCntlLength);
    std::vector<int> icntl = std::vector<int>(kIcntlLength);
    std::vector<int> iq, ip, info = std::vector<int>(kKs20InfoLength);
    std::vector<double> rinfo = std::vector<double>(kRinfoLength);
    int np = 0;
    int lfact = 0;
    std::vector<double> fact, w;
    std::vector<int> irnf, iptrl, iptru, iw;

    bool refactorize() {
        KS20BD(a.m, a.n, a.entries(), 2, a.values.data(), a.rowIndex.data(), a.colStart.data(), cntl.data(),
               icntl.data(), ip.data(), iq.data(), np, lfact, fact.data(), irnf.data(), iptrl.data(), iptru.data(),
               w.data(), iw.data(), info.data(), rinfo.data());
        return info[0] >= 0;
    }
};

bool analyse_and_factorize(const tools::CoordinateMatrix& coordinate, Factorized& f) {
    f.a = tools::to_columns(coordinate);
    const int m = f.a.m, n = f.a.n, ne = f.a.entries();
    ks20_default_controls(f.cntl.data(), f.icntl.data());
    f.icntl[2] = 0;  // ICNTL(3): print level 0
    f.ip.assign(static_cast<std::size_t>(m), 0);
    std::vector<int> rowWork(static_cast<std::size_t>(5 * m)), colWork(static_cast<std::size_t>(4 * n));
    for (int la = 4 * ne;; la *= 2) {
        std::vector<double> values(static_cast<std::size_t>(la));
        std::vector<int> rows(static_cast<std::size_t>(la)), jcn(static_cast<std::size_t>(la));
        std::copy(f.a.values.begin(), f.a.values.end(), values.begin());
        std::copy(f.a.rowIndex.begin(), f.a.rowIndex.end(), rows.begin());
        f.iq.assign(f.a.colStart.begin(), f.a.colStart.end() - 1);
        int* r = rowWork.data();
        int* c = colWork.data();
        KS20AD(m, n, ne, la, values.data(), rows.data(), jcn.data(), f.iq.data(), f.cntl.data(), f.icntl.data(),
               f.ip.data(), f.np, r, r + m, r + 2 * m, r + 3 * m, r + 4 * m, c, c + n, c + 2 * n, c + 3 * n,
               f.info.data(), f.rinfo.data());
        if (f.info[0] != status::kShortOfSpace) break;
    }
    if (f.info[0] < 0) return false;
    f.lfact = std::max({f.info[3], m, ne + 2});
    f.w.resize(static_cast<std::size_t>(m));
    f.iptrl.resize(static_cast<std::size_t>(n));
    f.iptru.resize(static_cast<std::size_t>(n));
    f.iw.resize(static_cast<std::size_t>(m + 2 * n));
    const std::vector<int> preference = f.ip;
    for (;;) {
        f.fact.assign(static_cast<std::size_t>(f.lfact), 0.0);
        f.irnf.assign(static_cast<std::size_t>(f.lfact), 0);
        f.ip = preference;
        KS20BD(m, n, ne, 1, f.a.values.data(), f.a.rowIndex.data(), f.a.colStart.data(), f.cntl.data(), f.icntl.data(),
               f.ip.data(), f.iq.data(), f.np, f.lfact, f.fact.data(), f.irnf.data(), f.iptrl.data(), f.iptru.data(),
               f.w.data(), f.iw.data(), f.info.data(), f.rinfo.data());
        if (f.info[0] != status::kShortOfSpace) return f.info[0] >= 0 && f.irnf[0] == 0;
        f.lfact = std::max(f.info[3], 2 * f.lfact);
    }
}

// Levels of the dependency graph and the parallelism (operations over the longest weighted chain).
struct Shape {
    int levels = 0;
    double parallelism = 0.0;
};

Shape shape_of(const Factorized& f) {
    const int n = f.a.n;
    std::vector<int> level(static_cast<std::size_t>(n) + 1, 0);
    std::vector<double> finish(static_cast<std::size_t>(n) + 1, 0.0);
    Shape shape;
    double total = 0.0, longest = 0.0;
    for (int j = 1; j <= n; ++j) {
        const int uStart = j == 1 ? 3 : f.iptrl[static_cast<std::size_t>(j - 2)] + 1;
        double work = 1.0 + f.iptrl[static_cast<std::size_t>(j - 1)] - f.iptru[static_cast<std::size_t>(j - 1)];
        double start = 0.0;
        int mine = 1;
        for (int e = uStart; e <= f.iptru[static_cast<std::size_t>(j - 1)]; ++e) {
            const auto k = static_cast<std::size_t>(f.irnf[static_cast<std::size_t>(e - 1)]);
            work += 2.0 * (f.iptrl[k - 1] - f.iptru[k - 1]);
            start = std::max(start, finish[k]);
            mine = std::max(mine, level[k] + 1);
        }
        level[static_cast<std::size_t>(j)] = mine;
        finish[static_cast<std::size_t>(j)] = start + work;
        total += work;
        longest = std::max(longest, start + work);
        shape.levels = std::max(shape.levels, mine);
    }
    shape.parallelism = total / longest;
    return shape;
}

double median(std::vector<double> times) {
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    return *middle;
}

double milliseconds_of(Factorized& f) {
    const auto start = std::chrono::steady_clock::now();
    f.refactorize();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<Named> matrices(bool large) {
    std::vector<Named> list;
    for (int k : {32, 64, 96, 128})
        list.push_back({"convdiff2d_" + std::to_string(k), tools::convection_diffusion_2d(k)});
    for (int k : {10, 16}) list.push_back({"convdiff3d_" + std::to_string(k), tools::convection_diffusion_3d(k)});
    for (int n : {2000, 10000, 20000, 40000, 100000})
        list.push_back({"circuit_" + std::to_string(n), tools::circuit_like(n)});
    if (large) list.push_back({"circuit_1000000", tools::circuit_like(1000000)});
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    int team = 2;
    bool large = false;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--threads" && k + 1 < argc) {
            team = std::atoi(argv[++k]);
        } else if (argument == "--large") {
            large = true;
        } else {
            std::fprintf(stderr, "usage: kelsparse-refactor_threads [--threads N] [--large]\n");
            return 2;
        }
    }
    if (team < 2) team = 2;
    const long long byDefault = static_cast<long long>(ks20::refactor_team_threshold());
    ks20::set_refactor_team_threshold(0);  // the team on every matrix
    std::printf(
        "JOB 2 refactorization, median of %d runs in ms; team of %d threads; the kernel uses its team from "
        "%lld stored entries\n",
        kRuns, team, byDefault);
    std::printf("%-18s %9s %10s %8s %9s %11s %10s %10s %7s\n", "matrix", "n", "stored", "levels", "per level",
                "parallelism", "1 thread", "team", "ratio");
    for (const Named& named : matrices(large)) {
        Factorized f;
        if (!analyse_and_factorize(named.matrix, f)) {
            std::printf("%-18s factorization failed or dropped entries\n", named.name.c_str());
            continue;
        }
        const Shape shape = shape_of(f);
        std::vector<double> one, many;
        for (int run = 0; run < kRuns; ++run) {
            ks20_set_thread_count(1);
            one.push_back(milliseconds_of(f));
            ks20_set_thread_count(team);
            many.push_back(milliseconds_of(f));
        }
        const int n = f.a.n;
        std::printf("%-18s %9d %10d %8d %9.1f %11.2f %10.3f %10.3f %6.2fx\n", named.name.c_str(), n,
                    f.iptrl[static_cast<std::size_t>(n - 1)] - 2, shape.levels, double(n) / shape.levels,
                    shape.parallelism, median(one), median(many), median(many) / median(one));
        std::fflush(stdout);
    }
    return 0;
}
