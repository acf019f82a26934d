// Runs the sparse LU kernel (KS20BD, KS20CD) on a matrix in column form with arrays owned by the
// test, so that tests can factorize, refactorize and solve in a few lines.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::test {

struct Ks20Run {
    tools::ColumnMatrix a;
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    int np = 0;
    std::vector<int> iq{0};  // the column order; {0} means the identity
    std::vector<int> ip;     // row preference on entry, row positions after KS20BD
    int lfact = 0;
    std::vector<double> fact;
    std::vector<int> irnf, iptrl, iptru;
    std::vector<double> w;
    std::vector<int> iw;
    std::array<int, kKs20InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};

    // Sets `lfact` and sizes the factor arrays; keeps what they hold as far as it fits.
    void resize(int length);
    // One KS20BD call with the current values of `a`.
    void factorize(int job);
    // KS20BD until it does not report a shortage, growing LFACT to INFO(4) or twice its length in
    // between; returns the number of calls.
    int factorize_growing(int job);
    // KS20CD: A x = b or A^T x = b.
    std::vector<double> solve(const std::vector<double>& b, bool transposed) const;
};

// A run with the default controls at print level 0, the identity column order, IP(i) = i and
// LFACT = max(M, NE+2) + `extra`.
Ks20Run make_ks20_run(const tools::ColumnMatrix& a, int np, int extra = 0);

// KS20AD on the matrix in column form, with LA doubled until it suffices; returns the run ready for
// KS20BD: the column order, the row positions as the row preference, NP and LFACT as estimated.
Ks20Run analyse_growing(const tools::ColumnMatrix& a);

// The written-out 3 by 3 matrix of the KS20 tests:
//     [ 2 0 1 ]
// A = [ 1 3 0 ]
//     [ 0 1 4 ]
tools::ColumnMatrix three_by_three();

// Runs `body` with both message units of `run` on a temporary file at print level `level` and
// returns what reached the file.
std::string captured_messages(Ks20Run& run, int level, const std::function<void()>& body);

struct NamedMatrix {
    std::string name;
    tools::CoordinateMatrix coordinate;
};

// Every real matrix beside the project under its base name (none when the folder is absent).
std::vector<NamedMatrix> real_matrices();

// Scaled residuals of A x = b and A^T y = c solved with `run`, for consistent right-hand sides
// (b = A x0, c = A^T y0), so that rectangular matrices of full rank have exact solutions both ways.
std::pair<double, double> consistent_residuals(const Ks20Run& run, const tools::CoordinateMatrix& a);

// A random right-hand side of `count` entries in [-1, 1].
std::vector<double> random_vector(int count, unsigned seed);

}  // namespace kelsparse::test
