// KS30CD through the whole block-triangular path (KS30AD, KS30BD, KS30CD): every JOB, plain and
// transposed, square and rectangular; the refinement's convergence, stall and restore rules; the
// backward errors and the forward error estimate; the work space each call may use; messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using kelsparse::tools::CoordinateMatrix;
using test::Ks30Run;

namespace {

constexpr int kGuard = 8;  // places past every array that no call may touch
constexpr double kGuardValue = -7.25e101;
constexpr int kGuardInt = -424242;
constexpr int kUntouched = -99;
constexpr double kBackwardErrorLimit = 1e-14;  // omega1 + omega2 after refinement
constexpr double kResidualLimit = 1e-10;       // scaled residual of a single solve
constexpr double kEpsilon = 2.220446049250313e-16;
// omega after the first solve up to which a factorization counts as stable for the system: every
// equation met to at least half the digits (sqrt(epsilon)). Only then is the refinement expected to
// contract down to the rounding level of the residual; the unscaled factorization of temp starts at
// omega = 1, and where its refinement stalls depends on the BLAS's rounding.
constexpr double kStableOmega = 1.4901161193847656e-08;

std::size_t at(int i) {
    return static_cast<std::size_t>(i - 1);
}  // 1-based index into a vector

// One KS30CD call with arrays of exactly the documented lengths, each followed by a guard.
struct Solve {
    std::vector<double> x;    // the g entries of the solution
    std::vector<double> rhs;  // RHS after the call (d entries)
    std::vector<int> iw;      // IW after the call (d entries)
    std::array<double, 3> error{};
    int info = kUntouched;
};

Solve solve(Ks30Run& run, const std::vector<double>& b, int trans, int job) {
    const bool transposed = (trans & 1) != 0;
    const int d = transposed ? run.n : run.m;
    const int g = transposed ? run.m : run.n;
    const std::int64_t length = ks30_solve_work_length(run.m, run.n, trans, job);
    std::vector<double> w(static_cast<std::size_t>(length) + kGuard, kGuardValue);
    std::vector<double> x(static_cast<std::size_t>(g) + kGuard, kGuardValue);
    std::vector<double> rhs(b);
    rhs.resize(static_cast<std::size_t>(d) + kGuard, kGuardValue);
    std::vector<int> iw(static_cast<std::size_t>(d) + kGuard, kGuardInt);
    std::vector<double> error(3 + kGuard, kGuardValue);
    std::vector<int> info(kKs30InfoLength, kUntouched);
    const std::vector<double> factors = run.a;  // A, IRN and KEEP are only read
    const std::vector<int> structure = run.irn, keep = run.keep;
    KS30CD(run.m, run.n, trans, job, run.la, run.a.data(), run.irn.data(), run.keep.data(), run.cntl.data(),
           run.icntl.data(), rhs.data(), x.data(), error.data(), w.data(), iw.data(), info.data());
    const bool aRead = std::memcmp(run.a.data(), factors.data(), factors.size() * sizeof(double)) == 0;  // NaN too
    EXPECT_TRUE(aRead && run.irn == structure && run.keep == keep) << "A, IRN or KEEP written";
    for (int k = 1; k <= kGuard; ++k) {
        EXPECT_EQ(w[static_cast<std::size_t>(length) + at(k)], kGuardValue) << "W written past its length";
        EXPECT_EQ(x[static_cast<std::size_t>(g) + at(k)], kGuardValue) << "X written past g";
        EXPECT_EQ(rhs[static_cast<std::size_t>(d) + at(k)], kGuardValue) << "RHS written past d";
        EXPECT_EQ(iw[static_cast<std::size_t>(d) + at(k)], kGuardInt) << "IW written past d";
        EXPECT_EQ(error[2 + static_cast<std::size_t>(k)], kGuardValue) << "ERROR written past 3";
    }
    for (int k = 2; k <= kKs30InfoLength; ++k) EXPECT_EQ(info[at(k)], kUntouched) << "INFO(" << k << ") written";
    Solve result;
    result.x.assign(x.begin(), x.begin() + g);
    result.rhs.assign(rhs.begin(), rhs.begin() + d);
    result.iw.assign(iw.begin(), iw.begin() + d);
    std::copy(error.begin(), error.begin() + 3, result.error.begin());
    result.info = info[0];
    return result;
}

// A analysed and factorized with JOB 1 and the default controls (print level 0).
Ks30Run factorized(const CoordinateMatrix& a) {
    Ks30Run run = test::make_ks30_run(a);
    run.ICNTL(7) = 0;  // a structurally singular matrix is analysed as one block
    run.analyse();
    EXPECT_GE(run.INFO(1), 0) << a.name;
    run.factorize_growing(1);
    EXPECT_GE(run.INFO(1), 0) << a.name;
    return run;
}

// b = A x (A^T x) accumulated in long double, so that x is the solution up to one rounding of b.
std::vector<double> product(const CoordinateMatrix& a, const std::vector<double>& x, bool transposed) {
    std::vector<long double> sum(static_cast<std::size_t>(transposed ? a.n : a.m), 0.0L);
    for (int k = 0; k < a.entries(); ++k) {
        const std::size_t e = static_cast<std::size_t>(k);
        const int row = transposed ? a.cols[e] : a.rows[e];
        const int col = transposed ? a.rows[e] : a.cols[e];
        sum[at(row)] += static_cast<long double>(a.values[e]) * x[at(col)];
    }
    return std::vector<double>(sum.begin(), sum.end());
}

std::vector<double> ones(int count) {
    return std::vector<double>(static_cast<std::size_t>(count), 1.0);
}

double relative_error(const std::vector<double>& x, const std::vector<double>& exact) {
    double difference = 0.0, size = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        difference = std::max(difference, std::abs(x[i] - exact[i]));
        size = std::max(size, std::abs(x[i]));
    }
    return difference / size;
}

// A random sparse M by N matrix with a full diagonal of weight 4 (full rank).
CoordinateMatrix random_rectangular(int m, int n, unsigned seed) {
    tools::Random random(seed);
    CoordinateMatrix a;
    a.m = m;
    a.n = n;
    a.name = "random_" + std::to_string(m) + "x" + std::to_string(n);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= m; ++i) {
            if (i == j) {
                a.add(i, j, 4.0 + random.uniform());
            } else if (random.below(8) == 0) {
                a.add(i, j, random.uniform(-1.0, 1.0));
            }
        }
    }
    return a;
}

// Block upper triangular before a random permutation of rows and columns: irreducible blocks of
// orders 5 and 4 (cycles with a strong diagonal), a run of four 1 by 1 blocks, and couplings above
// the blocks, so that the ordering finds triangular and factorized blocks.
CoordinateMatrix mixed_blocks(unsigned seed) {
    const std::vector<int> sizes = {5, 1, 1, 1, 1, 4, 1, 6};
    tools::Random random(seed);
    CoordinateMatrix a;
    a.name = "mixed_blocks";
    int n = 0;
    for (int size : sizes) n += size;
    a.m = a.n = n;
    std::vector<int> rowOf(static_cast<std::size_t>(n)), colOf(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rowOf[static_cast<std::size_t>(i)] = colOf[static_cast<std::size_t>(i)] = i + 1;
    for (int i = n - 1; i > 0; --i) {
        std::swap(rowOf[static_cast<std::size_t>(i)], rowOf[random.below(static_cast<std::uint64_t>(i) + 1)]);
        std::swap(colOf[static_cast<std::size_t>(i)], colOf[random.below(static_cast<std::uint64_t>(i) + 1)]);
    }
    auto add = [&](int i, int j, double value) { a.add(rowOf[at(i)], colOf[at(j)], value); };
    int first = 1;
    for (int size : sizes) {
        for (int j = first; j < first + size; ++j) {
            add(j, j, 5.0 + random.uniform());
            if (size > 1) add(j == first ? first + size - 1 : j - 1, j, random.uniform(-1.0, 1.0));  // a cycle
            for (int i = 1; i < first; ++i) {
                if (random.below(4) == 0) add(i, j, random.uniform(-2.0, 2.0));
            }
        }
        first += size;
    }
    return a;
}

// The matrices every run checks, and the real ones when they are present.
std::vector<test::NamedMatrix> matrices() {
    std::vector<test::NamedMatrix> list = {{"convdiff2d", tools::convection_diffusion_2d(10)},
                                           {"circuit", tools::circuit_like(400, 3)},
                                           {"arrowhead", tools::arrowhead(40)},
                                           {"mixed blocks", mixed_blocks(5)},
                                           {"tall", random_rectangular(60, 45, 7)},
                                           {"wide", random_rectangular(45, 60, 8)}};
    for (test::NamedMatrix& real : test::real_matrices()) list.push_back(std::move(real));
    return list;
}

bool full_rank(const Ks30Run& run) {
    return run.INFO(5) == std::min(run.m, run.n);
}

// omega1 + omega2 after refinement with a stable factorization: 1e-14, or, for an equation of k
// entries whose residual alone carries a rounding error of up to k units of epsilon, 2 k epsilon.
double refined_limit(const CoordinateMatrix& a, bool transposed) {
    std::vector<int> count(at((transposed ? a.n : a.m) + 1), 0);
    for (int k = 1; k <= a.entries(); ++k) ++count[at(transposed ? a.cols[at(k)] : a.rows[at(k)])];
    const int longest = *std::max_element(count.begin(), count.end());
    return std::max(kBackwardErrorLimit, 2 * longest * kEpsilon);
}

}  // namespace

TEST(Ks30MachineConstant, ValuesByFirstLetter) {
    const std::vector<std::pair<const char*, double>> cases = {{"E", 2.220446049250313e-16},
                                                               {"T", 2.2250738585072014e-308},
                                                               {"H", 1.7976931348623157e+308},
                                                               {"R", 2.0},
                                                               {"Epsilon", 2.220446049250313e-16},
                                                               {"e", 0.0},
                                                               {"X", 0.0},
                                                               {"", 0.0}};
    for (const auto& [letter, value] : cases) EXPECT_EQ(ks30_machine_constant(letter), value) << letter;
    EXPECT_EQ(ks30_machine_constant(nullptr), 0.0);
}

// Argument errors write INFO(1) and the message, and nothing else.
TEST(Ks30cdArguments, ErrorsReturnAtOnceWithTheirMessage) {
    struct Case {
        int m, n, job, status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {0, 3, 1, -1, " Error return from KS30C/CD because M =         0 and N =         3\n"},
        {3, -2, 4, -1, " Error return from KS30C/CD because M =         3 and N =        -2\n"},
        {3, 3, 0, -6, " Error return from KS30C/CD because JOB =          0\n"},
        {3, 3, 5, -6, " Error return from KS30C/CD because JOB =          5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Ks30Run run = test::make_ks30_run(tools::arrowhead(3));
        std::vector<double> rhs(4, 3.0), x(4, 5.0), error(3, 7.0), w(24, 9.0);
        std::vector<int> iw(4, 11), info(kKs30InfoLength, kUntouched);
        const std::string text = test::captured_messages(run, 1, [&] {
            KS30CD(c.m, c.n, 0, c.job, run.la, run.a.data(), run.irn.data(), run.keep.data(), run.cntl.data(),
                   run.icntl.data(), rhs.data(), x.data(), error.data(), w.data(), iw.data(), info.data());
        });
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(info[0], c.status);
        EXPECT_EQ(info[1], kUntouched);
        EXPECT_EQ(rhs, std::vector<double>(4, 3.0));
        EXPECT_EQ(x, std::vector<double>(4, 5.0));
        EXPECT_EQ(error, std::vector<double>(3, 7.0));
        EXPECT_EQ(w, std::vector<double>(24, 9.0));
        EXPECT_EQ(iw, std::vector<int>(4, 11));
    }
}

// A x = b and A^T x = b through the whole path with every JOB, on generated and real matrices of
// full rank, square and rectangular; x = (1, ..., 1) and b = A x formed in long double. Each call
// stays inside the work space ks30_solve_work_length gives (checked by the guards of solve()). The
// refinement keeps its last iterate unless that is worse than the one before, so it never ends
// above the omega of the first solve (JOB 2); it reaches the rounding level where the factorization
// is stable.
TEST(Ks30cdSolve, EveryJobBothWaysOnEveryMatrixOfFullRank) {
    int checked = 0;
    for (const test::NamedMatrix& named : matrices()) {
        Ks30Run run = factorized(named.coordinate);
        if (run.INFO(1) < 0 || !full_rank(run)) continue;  // rank deficient: see below
        for (int trans : {0, 1}) {
            const bool transposed = trans == 1;
            const std::vector<double> exact = ones(transposed ? run.m : run.n);
            const std::vector<double> b = product(named.coordinate, exact, transposed);
            double firstOmega = 0.0;  // after the single solve of JOB 2
            for (int job = 1; job <= 4; ++job) {
                SCOPED_TRACE(testing::Message() << named.name << " TRANS = " << trans << " JOB = " << job);
                const Solve s = solve(run, b, trans, job);
                const bool stable = firstOmega <= kStableOmega;
                if (job >= 3 && !stable) {
                    // The refinement may use up its solves without converging or stalling.
                    ASSERT_TRUE(s.info == 0 || s.info == -8) << s.info;
                } else {
                    ASSERT_EQ(s.info, 0);
                }
                EXPECT_LT(tools::scaled_residual(named.coordinate, s.x, b, transposed), kResidualLimit);
                const double omega = s.error[0] + s.error[1];
                if (job == 2) firstOmega = omega;
                if (job >= 3) {
                    EXPECT_LE(omega, firstOmega);
                    if (stable) {
                        EXPECT_LE(omega, refined_limit(named.coordinate, transposed));
                    }
                }
                if (job == 1) {
                    EXPECT_EQ(s.rhs, b);  // JOB 1 leaves b alone
                    EXPECT_EQ(s.error[0], kGuardValue);
                }
                if (job == 4 && run.m == run.n && s.info == 0) {
                    // Not below the true error, beyond the rounding of x itself (a residual
                    // computed as exactly zero gives an estimate of zero).
                    EXPECT_GE(s.error[2] + kEpsilon, relative_error(s.x, exact));
                } else {
                    EXPECT_EQ(s.error[2], 0.0);
                }
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

// TRANS is read by its lowest bit: 2 solves A x = b and 3 solves A^T x = b.
TEST(Ks30cdSolve, TransIsReadByItsLowestBit) {
    const CoordinateMatrix a = mixed_blocks(9);
    Ks30Run run = factorized(a);
    const std::vector<double> b = product(a, ones(a.n), false);
    EXPECT_EQ(solve(run, b, 2, 3).x, solve(run, b, 0, 3).x);
    EXPECT_EQ(solve(run, b, 3, 3).x, solve(run, b, 1, 3).x);
    EXPECT_EQ(solve(run, b, -1, 1).x, solve(run, b, 1, 1).x);
    EXPECT_NE(solve(run, b, 2, 1).x, solve(run, b, 3, 1).x);
}

// New values on the analysed pattern: a JOB 2 refactorization solves the new system.
TEST(Ks30cdSolve, RefactorizedValuesGiveTheNewSolution) {
    const CoordinateMatrix a = tools::circuit_like(300, 5);
    Ks30Run run = factorized(a);
    CoordinateMatrix changed = a;
    tools::Random random(3);
    for (double& value : changed.values) value *= random.uniform(0.5, 2.0);
    run.factorize(2, changed.values);
    ASSERT_EQ(run.INFO(1), 0);
    for (int trans : {0, 1}) {
        const std::vector<double> b = product(changed, ones(a.n), trans == 1);
        const Solve s = solve(run, b, trans, 3);
        EXPECT_EQ(s.info, 0);
        EXPECT_LE(s.error[0] + s.error[1], kBackwardErrorLimit);
        EXPECT_LT(relative_error(s.x, ones(a.n)), 1e-12);
    }
}

namespace {

// Multiplies every stored value of the permuted matrix (not the factors) by factor(p): the
// residuals then belong to another matrix than the factors, as with inaccurate factors.
template <class Factor>
void change_stored_matrix(Ks30Run& run, Factor factor) {
    const int stored = run.view().IPTRO()(run.n + 1) - 1;
    for (int p = 1; p <= stored; ++p) run.a[at(p)] *= factor(p);
}

// Multiplies the stored entries of the factorized diagonal blocks by `factor`: the solves, which use
// the factors there and the stored entries elsewhere, then apply the inverse of the unchanged matrix.
void change_factorized_blocks(Ks30Run& run, double factor) {
    Ks30Keep keep = run.view();
    for (int k = 1, first = 1; k <= keep.NB(); first += keep.NBLOCK(k), ++k) {
        if (keep.MBLOCK(k) < 0) continue;
        for (int p = keep.IPTRD()(first); p < keep.IPTRD()(first + keep.NBLOCK(k)); ++p) run.a[at(p)] *= factor;
    }
}

// The permuted matrix as stored, back in the input numbering (dense, by rows); the input must have
// no duplicates.
std::vector<std::vector<long double>> stored_matrix(Ks30Run& run) {
    std::vector<std::vector<long double>> s(at(run.m + 1), std::vector<long double>(at(run.n + 1), 0.0L));
    for (int e = 1; e <= run.ne; ++e) {
        s[at(run.input.rows[at(e)])][at(run.input.cols[at(e)])] = run.a[at(std::abs(run.jcn[at(e)]))];
    }
    return s;
}

// The inverse of a small dense matrix by Gauss-Jordan elimination with partial pivoting.
std::vector<std::vector<long double>> inverse(std::vector<std::vector<long double>> a) {
    const std::size_t n = a.size();
    std::vector<std::vector<long double>> inv(n, std::vector<long double>(n, 0.0L));
    for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0L;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        }
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        const long double p = a[c][c];
        for (std::size_t k = 0; k < n; ++k) {
            a[c][k] /= p;
            inv[c][k] /= p;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const long double f = a[r][c];
            for (std::size_t k = 0; k < n; ++k) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

void transpose(std::vector<std::vector<long double>>& matrix) {
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) std::swap(matrix[i][j], matrix[j][i]);
    }
}

// ||B||1 of the explicit B = diag(w) S^-T by the norm estimator, and exactly.
std::pair<double, double> weighted_inverse_norm(const std::vector<std::vector<long double>>& inv,
                                                const std::vector<long double>& w) {
    const std::size_t n = w.size();
    auto b = [&](std::size_t i, std::size_t j) { return static_cast<double>(w[i] * inv[j][i]); };
    std::vector<double> x(n), y(n), v(n);
    std::vector<int> signs(n);
    int state[4] = {}, request = 0;
    double estimate = 0.0;
    for (int call = 0; call < 12; ++call) {
        ks30_norm_estimator(static_cast<int>(n), request, x.data(), estimate, v.data(), signs.data(), state);
        if (request != 1 && request != 2) break;
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = 0.0;
            for (std::size_t j = 0; j < n; ++j) y[i] += (request == 1 ? b(i, j) : b(j, i)) * x[j];
        }
        x = y;
    }
    double exact = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        double column = 0.0;
        for (std::size_t i = 0; i < n; ++i) column += std::abs(b(i, j));
        exact = std::max(exact, column);
    }
    return {estimate, exact};
}

// A dense square matrix, or a vector of the rows (columns), in the permuted numbering of `run`.
std::vector<std::vector<long double>> permuted(Ks30Run& run, const std::vector<std::vector<long double>>& a) {
    std::vector<std::vector<long double>> p = a;
    for (int i = 1; i <= run.m; ++i) {
        for (int q = 1; q <= run.n; ++q)
            p[at(run.view().rowPosition()(i))][at(q)] = a[at(i)][at(run.view().columnAt()(q))];
    }
    return p;
}
std::vector<double> permuted(Ks30Run& run, const std::vector<double>& v, bool byColumns) {
    std::vector<double> p = v;
    for (int k = 1; k <= static_cast<int>(v.size()); ++k) {
        if (byColumns) {
            p[at(k)] = v[at(run.view().columnAt()(k))];
        } else {
            p[at(run.view().rowPosition()(k))] = v[at(k)];
        }
    }
    return p;
}

// ERROR(3) from its definition, (omega1 ||B1||1 + omega2 ||B2||1) / ||x||, B_e = diag(w_e) S^-T, in
// the permuted numbering the solve works in: the weights from the returned x and the stored matrix
// (which the residuals use), S^-1 the explicit inverse of the factorized matrix `factorized` (which
// the solves apply); transposed for A^T x = b. Returned with the norms estimated from the explicit
// matrices, and exact.
std::pair<double, double> forward_error_by_definition(Ks30Run& run,
                                                      const std::vector<std::vector<long double>>& factorized,
                                                      const std::vector<double>& rhs, const Solve& s, bool transposed) {
    std::vector<std::vector<long double>> matrix = permuted(run, stored_matrix(run));
    std::vector<std::vector<long double>> factors = permuted(run, factorized);
    if (transposed) {
        transpose(matrix);
        transpose(factors);
    }
    const std::vector<double> b = permuted(run, rhs, transposed);
    const std::vector<double> x = permuted(run, s.x, !transposed);
    const std::size_t n = matrix.size();
    double xNorm = 0.0;
    for (double v : x) xNorm = std::max(xNorm, std::abs(v));
    std::vector<long double> w1(n, 0.0L), w2(n, 0.0L);
    for (std::size_t i = 0; i < n; ++i) {
        long double products = 0.0L, entries = 0.0L;
        for (std::size_t j = 0; j < n; ++j) {
            products += std::abs(matrix[i][j] * x[j]);
            entries += std::abs(matrix[i][j]);
        }
        const long double threshold = 1000.0L * kEpsilon * n * (std::abs(b[i]) + xNorm * entries);
        if (std::abs(b[i]) + products > threshold) {
            w1[i] = std::abs(b[i]) + products;
        } else {
            w2[i] = products + xNorm * entries;
        }
    }
    const std::vector<std::vector<long double>> inv = inverse(factors);
    const auto [estimate1, norm1] = weighted_inverse_norm(inv, w1);
    const auto [estimate2, norm2] = weighted_inverse_norm(inv, w2);
    return {(s.error[0] * estimate1 + s.error[1] * estimate2) / xNorm,
            (s.error[0] * norm1 + s.error[1] * norm2) / xNorm};
}

// Small matrices written out (by rows): one irreducible block, and two blocks of which the second
// is triangular.
CoordinateMatrix dense_fixture(int n, const std::vector<double>& rows, const char* name) {
    CoordinateMatrix a;
    a.m = a.n = n;
    a.name = name;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            const double value = rows[at((i - 1) * n + j)];
            if (value != 0.0) a.add(i, j, value);
        }
    }
    return a;
}

CoordinateMatrix one_block_4() {
    return dense_fixture(4, {4, 1, 0, 1, 1, 5, 2, 0, 0, 1, 6, 1, 2, 0, 1, 7}, "one block");
}

CoordinateMatrix two_blocks_3() {
    //     [ 4 1 2 ]
    // A = [ 1 3 0 ]   rows and columns 1, 2 form a block; column 3 a triangular block above it
    //     [ 0 0 5 ]
    return dense_fixture(3, {4, 1, 2, 1, 3, 0, 0, 0, 5}, "two blocks");
}

}  // namespace

// The refinement's decisions, made visible by a stored matrix that differs from the factorized one:
// a mild change (factor 1 +- 1e-6) lets the refinement converge step by step; tripling it makes the
// second step worse than the first.
TEST(Ks30cdRefinement, ConvergenceStallRestoreAndLimit) {
    const CoordinateMatrix a = tools::convection_diffusion_2d(6);
    const std::vector<double> b = product(a, ones(a.n), false);
    auto mild = [](int p) { return p % 2 == 0 ? 1 + 1e-6 : 1 - 1e-6; };
    auto tripled = [](int) { return 3.0; };

    Ks30Run run = factorized(a);
    change_stored_matrix(run, mild);
    const Solve first = solve(run, b, 0, 2);  // the first iterate and its backward errors
    EXPECT_EQ(first.info, 0);
    EXPECT_GT(first.error[0] + first.error[1], 1e-9);
    EXPECT_EQ(first.error[2], 0.0);

    // The limit: one solve allowed, and it is not good enough.
    run.ICNTL(9) = 1;
    const Solve limited = solve(run, b, 0, 4);
    EXPECT_EQ(limited.info, -8);
    EXPECT_EQ(limited.x, first.x);
    EXPECT_EQ(limited.error, first.error);  // ERROR(3) = 0: no estimate after -8

    // Two solves allowed: the second iterate, still not converged.
    run.ICNTL(9) = 2;
    const Solve second = solve(run, b, 0, 3);
    EXPECT_EQ(second.info, -8);
    EXPECT_LT(second.error[0] + second.error[1], first.error[0] + first.error[1]);

    // A required decrease that no step achieves: the second step stalls and is kept.
    run.ICNTL(9) = 10;
    run.CNTL(5) = 1e-30;
    const Solve stalled = solve(run, b, 0, 3);
    EXPECT_EQ(stalled.info, 0);
    EXPECT_EQ(stalled.x, second.x);
    EXPECT_EQ(stalled.error, second.error);

    // The default: the refinement converges.
    run.CNTL(5) = 0.5;
    const Solve converged = solve(run, b, 0, 3);
    EXPECT_EQ(converged.info, 0);
    EXPECT_LE(converged.error[0] + converged.error[1], kBackwardErrorLimit);

    // No solve allowed: -8, X = 0, no backward errors; RHS holds the permuted b.
    run.ICNTL(9) = 0;
    const Solve none = solve(run, b, 0, 3);
    EXPECT_EQ(none.info, -8);
    EXPECT_EQ(none.x, std::vector<double>(at(a.n + 1), 0.0));
    EXPECT_EQ(none.error, (std::array<double, 3>{0.0, 0.0, 0.0}));
    for (int i = 1; i <= a.m; ++i) EXPECT_EQ(none.rhs[at(run.view().rowPosition()(i))], b[at(i)]);

    // A second step worse than the first: the first iterate comes back with its backward errors.
    Ks30Run worse = factorized(a);
    change_stored_matrix(worse, tripled);
    const Solve worseFirst = solve(worse, b, 0, 2);
    const Solve restored = solve(worse, b, 0, 4);
    EXPECT_EQ(restored.info, 0);
    EXPECT_EQ(restored.x, worseFirst.x);
    EXPECT_EQ(restored.error[0], worseFirst.error[0]);
    EXPECT_EQ(restored.error[1], worseFirst.error[1]);
    EXPECT_GT(restored.error[2], 0.0);  // a stall is followed by the estimate
}

// A system that the first solve satisfies exactly needs one solve only: with ICNTL(9) = 1 it ends
// converged, not with -8.
TEST(Ks30cdRefinement, ExactFirstSolveConverges) {
    const CoordinateMatrix a = dense_fixture(3, {2, 1, 0, 0, 4, 2, 0, 0, 8}, "upper triangular");
    Ks30Run run = factorized(a);
    run.ICNTL(9) = 1;
    for (int trans : {0, 1}) {
        const std::vector<double> b = product(a, ones(3), trans == 1);
        const Solve s = solve(run, b, trans, 4);
        EXPECT_EQ(s.info, 0);
        EXPECT_EQ(s.x, ones(3));
        EXPECT_EQ(s.error, (std::array<double, 3>{0.0, 0.0, 0.0}));
    }
}

// ERROR(3) against its definition with an explicit inverse, through a single factorized block
// (KS20CD) and through the block back-substitution, plain and transposed. The refinement is made
// to stop at its second step, so that the backward errors are not zero.
TEST(Ks30cdForwardError, EstimateMatchesItsDefinition) {
    for (const CoordinateMatrix& a : {one_block_4(), two_blocks_3()}) {
        for (int trans : {0, 1}) {
            SCOPED_TRACE(testing::Message() << a.name << " TRANS = " << trans);
            Ks30Run run = factorized(a);
            const std::vector<std::vector<long double>> original = stored_matrix(run);
            change_factorized_blocks(run, 1 + 1e-3);
            run.CNTL(5) = 1e-30;
            const std::vector<double> b = product(a, {1.0, -2.0, 3.0, -4.0}, trans == 1);  // distinct weights
            const Solve s = solve(run, b, trans, 4);
            ASSERT_EQ(s.info, 0);
            ASSERT_GT(s.error[0], 0.0);
            const auto [estimated, exact] = forward_error_by_definition(run, original, b, s, trans == 1);
            EXPECT_NEAR(s.error[2], estimated, 1e-9 * s.error[2]);
            EXPECT_LE(s.error[2], exact * (1 + 1e-9));
        }
    }
}

// Equations of the second kind: b(i) = 0 and an empty equation has a zero threshold and adds
// nothing to omega2; a tall matrix with an empty row, and the transposed system of a wide matrix
// with an empty column.
TEST(Ks30cdBackwardErrors, EmptyEquationIsOfTheSecondKindAndAddsNothing) {
    CoordinateMatrix tall;
    tall.m = 3;
    tall.n = 2;
    tall.add(1, 1, 2.0);
    tall.add(1, 2, 1.0);
    tall.add(2, 1, 1.0);
    tall.add(2, 2, 3.0);
    CoordinateMatrix wide;
    wide.m = 2;
    wide.n = 3;
    for (int k = 0; k < tall.entries(); ++k)
        wide.add(tall.cols[at(k + 1)], tall.rows[at(k + 1)], tall.values[at(k + 1)]);
    for (const auto& [a, trans] : {std::pair{tall, 0}, std::pair{wide, 1}}) {
        Ks30Run run = factorized(a);
        const std::vector<double> b = {3.0, 4.0, 0.0};
        const Solve s = solve(run, b, trans, 2);
        EXPECT_EQ(s.info, 0);
        const int emptyAt = trans == 0 ? run.view().rowPosition()(3) : [&] {
            for (int p = 1; p <= 3; ++p) {
                if (run.view().columnAt()(p) == 3) return p;
            }
            return 0;
        }();
        EXPECT_EQ(s.iw[at(emptyAt)], 2);
        EXPECT_EQ(s.error[1], 0.0);
        EXPECT_LE(s.error[0], kBackwardErrorLimit);
        EXPECT_NEAR(s.x[0], 1.0, 1e-15);
        EXPECT_NEAR(s.x[1], 1.0, 1e-15);
    }
}

// A rank-deficient matrix (column 5 repeats column 4): a consistent system is still solved to the
// level of rounding; an inconsistent one makes the refinement stall, and the backward error says so.
// The numerically singular real matrices give finite solutions.
TEST(Ks30cdSolve, RankDeficientMatrices) {
    const CoordinateMatrix source = tools::convection_diffusion_2d(6);
    CoordinateMatrix a;
    a.m = a.n = source.n;
    for (int k = 1; k <= source.entries(); ++k) {
        const int row = source.rows[at(k)], col = source.cols[at(k)];
        if (col == 5) continue;
        a.add(row, col, source.values[at(k)]);
        if (col == 4) a.add(row, 5, source.values[at(k)]);
    }
    Ks30Run run = factorized(a);
    ASSERT_EQ(run.INFO(1), 2);
    ASSERT_EQ(run.INFO(5), a.n - 1);
    for (int trans : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "TRANS = " << trans);
        const std::vector<double> consistent = product(a, test::random_vector(a.n, 4), trans == 1);
        const Solve s = solve(run, consistent, trans, 3);
        EXPECT_EQ(s.info, 0);
        EXPECT_LE(s.error[0] + s.error[1], kBackwardErrorLimit);
        EXPECT_LT(tools::scaled_residual(a, s.x, consistent, trans == 1), kResidualLimit);

        const Solve inconsistent = solve(run, test::random_vector(a.n, 5), trans, 4);
        EXPECT_EQ(inconsistent.info, 0);
        EXPECT_GT(inconsistent.error[0] + inconsistent.error[1], 1e-6);
        for (double v : inconsistent.x) EXPECT_TRUE(std::isfinite(v));
    }

    for (const test::NamedMatrix& named : test::real_matrices()) {
        Ks30Run real = factorized(named.coordinate);
        if (real.INFO(1) < 0 || full_rank(real)) continue;
        SCOPED_TRACE(named.name);
        const Solve s = solve(real, product(named.coordinate, ones(real.n), false), 0, 4);
        EXPECT_TRUE(s.info == 0 || s.info == -8);
        for (double v : s.x) ASSERT_TRUE(std::isfinite(v));
    }
}

// A value that is not a number makes the backward errors NaN: JOB 2 reports it, and the refinement
// never counts it as converged.
TEST(Ks30cdBackwardErrors, NotANumberIsNeverAccurate) {
    CoordinateMatrix a = two_blocks_3();
    a.values[0] = std::nan("");
    Ks30Run run = factorized(a);
    const std::vector<double> b = {7.0, 4.0, 5.0};
    const Solve measured = solve(run, b, 0, 2);
    EXPECT_EQ(measured.info, 0);
    EXPECT_TRUE(std::isnan(measured.error[0] + measured.error[1]));
    const Solve refined = solve(run, b, 0, 4);
    EXPECT_EQ(refined.info, -8);
    EXPECT_TRUE(std::isnan(refined.error[0] + refined.error[1]));
    EXPECT_EQ(refined.error[2], 0.0);
}

namespace {

// The 4 by 4 matrix of the dump tests: an irreducible block (rows and columns 1, 2) and a
// triangular block (3, 4) coupled to it by the entry (2, 4).
//     [ 4 1 2 0 ]
// A = [ 1 3 0 1 ]
//     [ 0 0 5 0 ]
//     [ 0 0 1 6 ]
CoordinateMatrix dump_fixture() {
    return dense_fixture(4, {4, 1, 2, 0, 1, 3, 0, 1, 0, 0, 5, 0, 0, 0, 1, 6}, "dumps");
}

// What one KS30CD call writes at print level `level`.
std::string messages(Ks30Run& run, int level, std::vector<double> b, int trans, int job) {
    const int g = (trans & 1) != 0 ? run.m : run.n;
    std::vector<double> x(at(g + 1)), w(static_cast<std::size_t>(ks30_solve_work_length(run.m, run.n, trans, job)));
    std::vector<int> iw(b.size()), info(kKs30InfoLength);
    double error[3];
    return test::captured_messages(run, level, [&] {
        KS30CD(run.m, run.n, trans, job, run.la, run.a.data(), run.irn.data(), run.keep.data(), run.cntl.data(),
               run.icntl.data(), b.data(), x.data(), error, w.data(), iw.data(), info.data());
    });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The number of values in the list that follows `label` up to the next line that starts a new item.
int values_after(const std::string& text, const std::string& label) {
    const std::size_t start = text.find(label);
    if (start == std::string::npos) return -1;
    int count = 0;
    std::size_t pos = start + label.size();
    for (;;) {
        const std::size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        for (std::size_t e = line.find('E'); e != std::string::npos; e = line.find('E', e + 1)) ++count;
        if (end == std::string::npos || text.compare(end + 1, 8, "        ") != 0) return count;
        pos = end + 1;
    }
}

}  // namespace

// Entry and exit dumps: the heading, the stored matrix and factors by blocks, KEEP, RHS; on exit
// INFO(1), ERROR (three values for JOB 4, two for JOB 2 and 3, none for JOB 1) and X.
TEST(Ks30cdMessages, EntryAndExitDumps) {
    const CoordinateMatrix a = dump_fixture();
    Ks30Run run = factorized(a);
    const std::vector<double> b = {7.0, 5.0, 5.0, 7.0};
    const std::string text = messages(run, 3, b, 0, 4);
    const std::string heading =
        "\n Entering KS30C/CD with\n M =       4     N =       4     LA =" +
        std::string(8 - std::to_string(run.la).size(), ' ') + std::to_string(run.la) +
        "      JOB = 4\n   TRANS = F      No. of blocks =      2\n   CNTL(5)    =   5.0000E-01\n";
    EXPECT_EQ(text.rfind(heading, 0), 0u) << text;
    for (const char* line :
         {"\n   ICNTL(5)   =     32\n   ICNTL(9)   =     10\n Permuted matrix by blocks\n",
          "\n Only first column of up to 10 blocks printed\n Diagonal blocks\n Block     1\n",
          "\n Off-diagonal entries\n", "\n Factorized matrix by blocks\n Block     1\n", "\n Full block\n",
          "\n Contents of KEEP array\n", "\n Positions of original rows in the permuted matrix\n",
          "\n Pointer information from KEEP\n IPTRD =\n ", "\n IPTRU =\n ",
          "\n Block structure information from KEEP\n NBLOCK (order blocks) =\n      2     2\n",
          "\n MBLOCK (triangular flag and number packed rows) =\n      0    -2\n",
          "\n RHS =    7.0000E+00  5.0000E+00  5.0000E+00  7.0000E+00\n",
          "\n\n Leaving KS30C/CD with INFO(1) =     0\n ERROR =  ",
          "\n X =      1.0000E+00  1.0000E+00  1.0000E+00  1.0000E+00\n"}) {
        EXPECT_TRUE(contains(text, line)) << line << "\n--- in ---\n" << text;
    }
    EXPECT_EQ(values_after(text, " ERROR ="), 3);
    EXPECT_EQ(values_after(messages(run, 3, b, 0, 3), " ERROR ="), 2);
    EXPECT_EQ(values_after(messages(run, 3, b, 0, 1), " ERROR ="), -1);
    EXPECT_TRUE(contains(messages(run, 3, b, 3, 1), "\n   TRANS = T      No. of blocks ="));
    EXPECT_EQ(messages(run, 2, b, 0, 4), "");  // no dumps below print level 3

    // Lists are cut to 10 values at print level 3 and complete from level 4.
    const CoordinateMatrix larger = tools::convection_diffusion_2d(5);
    Ks30Run big = factorized(larger);
    const std::vector<double> c = product(larger, ones(25), false);
    EXPECT_EQ(values_after(messages(big, 3, c, 0, 1), " X ="), 10);
    EXPECT_EQ(values_after(messages(big, 4, c, 0, 1), " X ="), 25);
    EXPECT_EQ(values_after(messages(big, 4, c, 0, 1), " RHS ="), 25);
}

// The error messages of the refinement, on the error unit from print level 1.
TEST(Ks30cdMessages, NonconvergenceMessage) {
    const CoordinateMatrix a = dump_fixture();
    Ks30Run run = factorized(a);
    run.ICNTL(9) = 0;
    EXPECT_EQ(messages(run, 1, {7.0, 5.0, 5.0, 7.0}, 0, 3),
              " Error return from KS30C/CD because of nonconvergence of iterative refinement\n"
              " Error INFO(1) = -8  with ICNTL(9) =          0\n");
    EXPECT_EQ(messages(run, 0, {7.0, 5.0, 5.0, 7.0}, 0, 3), "");
}
