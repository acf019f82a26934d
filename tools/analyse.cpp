// kelsparse-analyse: runs the sparse analysis KS20AD with default controls on a Matrix Market file
// or on a generated matrix and prints its results, one "name: value" line each.
//
//   kelsparse-analyse                       circuit-like matrix of order 100000
//   kelsparse-analyse FILE                  a Matrix Market file
//   kelsparse-analyse --generate KIND SIZE  KIND circuit (order SIZE), 2d (SIZE x SIZE grid) or 3d
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"

using namespace kelsparse;

namespace {

constexpr int kDefaultCircuitOrder = 100000;
constexpr int kExitUsage = 2;
constexpr int kInfoShown = 7;

void usage() {
    std::fprintf(stderr, "usage: kelsparse-analyse [FILE | --generate circuit|2d|3d SIZE]\n");
}

// Accepts only a whole decimal string of an int that is at least 1: "12x" stops before the end,
// "0" and "-4" fail the bound, and an out-of-range value sets an error code, so each of these
// returns false.
bool parse_size(const char* text, int& size) {
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, size);
    return error == std::errc() && stop == end && size >= 1;
}

// The generated matrix of `kind` and `size`, or false when the pair is not valid.
bool generate(const std::string& kind, int size, tools::CoordinateMatrix& a) {
    // Widened so the products below cannot overflow int. They keep SIZE squared (2d) within
    // INT_MAX / 5 = 429496729, so 20724 passes and 20725 does not, and SIZE cubed (3d) within
    // INT_MAX / 7, so 674 passes and 675 does not; circuit has no bound here.
    const std::int64_t n = size;
    if (kind == "circuit") {
        a = tools::circuit_like(size);
    } else if (kind == "2d" && n * n <= INT_MAX / 5) {
        a = tools::convection_diffusion_2d(size);
    } else if (kind == "3d" && n * n * n <= INT_MAX / 7) {
        a = tools::convection_diffusion_3d(size);
    } else {
        return false;
    }
    return true;
}

struct Result {
    int LA = 0;
    int NP = 0;
    int INFO[kKs20InfoLength] = {};
    double RINFO[kRinfoLength] = {};
    double milliseconds = 0.0;
};

// Runs KS20AD with a generous LA, doubling it while the kernel asks for more.
Result analyse(const tools::ColumnMatrix& c) {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    ks20_default_controls(CNTL, ICNTL);
    const int M = c.m;
    const int N = c.n;
    const int NE = c.entries();
    // First LA, computed in 64 bits: with M = N = 1000 and NE = 5000 it is 4 * 5000 + 5 * 2000 =
    // 30000.
    std::int64_t la = 4 * static_cast<std::int64_t>(NE) + 5 * (static_cast<std::int64_t>(M) + N);
    Result result;
    // Work arrays of length M and N are made once and handed to every attempt; only the arrays of
    // length LA are made anew.
    std::vector<int> colhead(M), rowlen(M), rowprev(M), rownext(M), iw(M), ip(M);
    std::vector<int> ifirst(N), collen(N), colprev(N), colnext(N), iq(N);
    for (;;) {
        result.LA = static_cast<int>(std::min<std::int64_t>(la, INT_MAX));
        std::vector<double> a(static_cast<std::size_t>(result.LA));
        std::vector<int> irn(static_cast<std::size_t>(result.LA)), jcn(static_cast<std::size_t>(result.LA));
        // Each attempt copies the values, row indices and column starts from c, so a retry starts
        // from the input entries; iq is reused and is refilled here as well.
        std::copy(c.values.begin(), c.values.end(), a.begin());
        std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin());
        // colStart holds N + 1 starts; the last one is left out, so iq receives N.
        std::copy(c.colStart.begin(), c.colStart.end() - 1, iq.begin());
        // The clock covers only the KS20AD call, and each retry overwrites it, so the printed time
        // is that of the last attempt.
        const auto start = std::chrono::steady_clock::now();
        KS20AD(M, N, NE, result.LA, a.data(), irn.data(), jcn.data(), iq.data(), CNTL, ICNTL, ip.data(), result.NP,
               colhead.data(), rowlen.data(), rowprev.data(), rownext.data(), iw.data(), ifirst.data(), collen.data(),
               colprev.data(), colnext.data(), result.INFO, result.RINFO);
        result.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // INFO(1) = -3 is the only status that leads to a retry; any other ends the loop, and so
        // does one at LA = INT_MAX, which keeps the loop finite.
        if (result.INFO[0] != -3 || result.LA == INT_MAX) return result;
        // The next LA at least doubles and is raised to INFO(3) when that is larger: la = 30000
        // with INFO(3) = 75000 gives 75000.
        la = std::max<std::int64_t>(2 * la, result.INFO[2]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tools::CoordinateMatrix matrix;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        matrix = tools::circuit_like(kDefaultCircuitOrder);
    } else if (args[0] == "--generate") {
        int size = 0;
        // Needs exactly KIND and SIZE after --generate; a bad size or kind prints the usage and
        // exits with 2.
        if (args.size() != 3 || !parse_size(args[2].c_str(), size) || !generate(args[1], size, matrix)) {
            usage();
            return kExitUsage;
        }
    } else if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') {
        try {
            matrix = tools::read_matrix_market(args[0]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kelsparse-analyse: %s\n", error.what());
            return 1;
        }
    } else {
        usage();
        return kExitUsage;
    }
    if (matrix.m < 1 || matrix.n < 1 || matrix.entries() < 1) {
        std::fprintf(stderr, "kelsparse-analyse: %s: the matrix has no entries\n", matrix.name.c_str());
        return 1;
    }

    const tools::ColumnMatrix columns = tools::to_columns(matrix);
    const Result result = analyse(columns);
    std::printf("matrix: %s\n", matrix.name.c_str());
    std::printf("M: %d\nN: %d\nNE: %d\nLA: %d\n", columns.m, columns.n, columns.entries(), result.LA);
    for (int k = 1; k <= kInfoShown; ++k) std::printf("INFO(%d): %d\n", k, result.INFO[k - 1]);
    std::printf("RINFO(1): %.1f\n", result.RINFO[0]);
    std::printf("NP: %d\n", result.NP);
    std::printf("time_ms: %.3f\n", result.milliseconds);
    // Only a negative INFO(1) fails the run; positive warnings still exit 0.
    return result.INFO[0] < 0 ? 1 : 0;
}
