// Times the block-triangular analysis KS30AD beside KLU's analysis (klu_analyze: block triangular
// form and a fill-reducing ordering per block) on the real matrices beside the project and on
// generated ones. Prints n, entries, the median time of each over the runs, and our time over KLU's.
#include <klu.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"
#include "tools/lib/matrix_market.hpp"

using kelsparse::tools::CoordinateMatrix;

namespace {

constexpr int kRuns = 7;              // timed runs per matrix and solver; the median is reported
constexpr int kMaxSpaceRetries = 12;  // doublings of LA while the analysis runs out of space

using Clock = std::chrono::steady_clock;

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <class Body>
double milliseconds(Body body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median time of KS30AD with an LA large enough for the analysis; negative when it fails.
double time_ks30ad(const CoordinateMatrix& x, int& status) {
    const int m = x.m, n = x.n, ne = x.entries();
    std::vector<int> keep(static_cast<std::size_t>(m) + 9 * static_cast<std::size_t>(n) + 7);
    std::vector<int> iw(6 * static_cast<std::size_t>(m) + 3 * static_cast<std::size_t>(n));
    double cntl[kelsparse::kCntlLength];
    int icntl[kelsparse::kIcntlLength];
    int info[kelsparse::kKs30InfoLength];
    double rinfo[kelsparse::kRinfoLength];
    kelsparse::ks30_default_controls(cntl, icntl);
    icntl[2] = 0;  // ICNTL(3): silent
    icntl[6] = 0;  // ICNTL(7): structurally singular matrices are analysed as one block

    long long la = 3LL * ne;
    std::vector<double> a;
    std::vector<int> irn, jcn;
    auto call = [&] {
        kelsparse::KS30AD(m, n, ne, 1, static_cast<int>(la), a.data(), irn.data(), jcn.data(), keep.data(), cntl, icntl,
                          iw.data(), info, rinfo);
    };
    auto restore = [&] {  // the analysis overwrites its input
        a.assign(static_cast<std::size_t>(la), 0.0);
        irn.assign(static_cast<std::size_t>(la), 0);
        jcn.assign(static_cast<std::size_t>(la), 0);
        std::copy(x.values.begin(), x.values.end(), a.begin());
        std::copy(x.rows.begin(), x.rows.end(), irn.begin());
        std::copy(x.cols.begin(), x.cols.end(), jcn.begin());
    };
    for (int retry = 0; retry <= kMaxSpaceRetries; ++retry) {  // find a sufficient LA, untimed
        restore();
        call();
        if (info[0] != kelsparse::status::kShortOfSpace) break;
        la = std::max<long long>(info[2], 2 * la);
        if (la > 0x7fffffffLL) break;
    }
    status = info[0];
    if (status < 0) return -1.0;
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        restore();
        times.push_back(milliseconds(call));
    }
    return median(times);
}

// Median time of klu_analyze on the summed column form; negative for a matrix KLU does not take.
double time_klu(const CoordinateMatrix& x) {
    if (x.m != x.n) return -1.0;
    const kelsparse::tools::ColumnMatrix c = kelsparse::tools::to_columns(x);
    std::vector<int> ap(c.colStart.size()), ai(c.rowIndex.size());
    for (std::size_t j = 0; j < ap.size(); ++j) ap[j] = c.colStart[j] - 1;
    for (std::size_t k = 0; k < ai.size(); ++k) ai[k] = c.rowIndex[k] - 1;
    klu_common common;
    klu_defaults(&common);
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        klu_symbolic* symbolic = nullptr;
        times.push_back(milliseconds([&] { symbolic = klu_analyze(c.n, ap.data(), ai.data(), &common); }));
        if (symbolic == nullptr) return -1.0;
        klu_free_symbolic(&symbolic, &common);
    }
    return median(times);
}

void report(const CoordinateMatrix& x) {
    int status = 0;
    const double ours = time_ks30ad(x, status);
    const double klu = time_klu(x);
    std::printf("%-26s %8d %9d", x.name.c_str(), x.n, x.entries());
    if (ours < 0) {
        std::printf("   KS30AD failed with INFO(1) = %d\n", status);
        return;
    }
    std::printf(" %12.3f", ours);
    if (klu < 0) {
        std::printf(" %12s %8s\n", "-", "-");
    } else {
        std::printf(" %12.3f %8.2f\n", klu, ours / klu);
    }
}

}  // namespace

int main() {
    std::printf("KS30AD analyse beside klu_analyze: median of %d runs, milliseconds\n", kRuns);
    std::printf("%-26s %8s %9s %12s %12s %8s\n", "matrix", "n", "entries", "KS30AD", "KLU", "ratio");

    const std::filesystem::path dir(KELSPARSE_MATRICES_DIR);
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
        std::printf("real matrices not found (%s): skipped\n", KELSPARSE_MATRICES_DIR);
    } else {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".mtx") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            CoordinateMatrix x = kelsparse::tools::read_matrix_market(file.string());
            x.name = file.stem().string();
            report(x);
        }
    }

    report(kelsparse::tools::convection_diffusion_2d(100));
    report(kelsparse::tools::convection_diffusion_2d(300));
    report(kelsparse::tools::convection_diffusion_3d(20));
    report(kelsparse::tools::circuit_like(20000));
    report(kelsparse::tools::circuit_like(200000));
    report(kelsparse::tools::arrowhead(100000));
    return EXIT_SUCCESS;
}
