// The rank programs' DGEMM and DTRSM (mumps/blas_forward.cpp), linked into this program as into
// theirs: every form MUMPS may call with one column (a product of each transposition, a triangular
// solve of each triangle, transposition and diagonal) against the plain sums, on fronts stored with a
// leading dimension larger than their rows; and a call of several columns, which goes to the BLAS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*, std::size_t, std::size_t);
void dtrsm_(const char*, const char*, const char*, const char*, const int*, const int*, const double*, const double*,
            const int*, double*, const int*, std::size_t, std::size_t, std::size_t, std::size_t);
}

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A column-major ld by columns array of distinct values, the diagonal dominant.
std::vector<double> front(int ld, int columns) {
    std::vector<double> a(static_cast<std::size_t>(ld) * static_cast<std::size_t>(columns));
    for (int j = 0; j < columns; ++j) {
        for (int i = 0; i < ld; ++i)
            a[static_cast<std::size_t>(j * ld + i)] = (i == j ? 8.0 : 0.0) + 0.1 * (i + 1) - 0.07 * (j + 2);
    }
    return a;
}

// op(T) x = b with the triangle of `a`: x is b solved by the substitution, checked by multiplying back.
TEST(BlasForward, TriangularSolveOfOneColumnSolvesEveryForm) {
    const int n = 6, ld = 9;
    const std::vector<double> a = front(ld, n);
    for (const char* uplo : {"L", "U"}) {
        for (const char* trans : {"N", "T"}) {
            for (const char* diag : {"N", "U"}) {
                SCOPED_TRACE(std::string(uplo) + trans + diag);
                std::vector<double> b(n), x(n);
                for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = 1.0 + 0.5 * i;
                x = b;
                const int one = 1;
                const double alpha = 1.0;
                dtrsm_("L", uplo, trans, diag, &n, &one, &alpha, a.data(), &ld, x.data(), &n, 1, 1, 1, 1);
                // op(T) x, T the triangle (its diagonal 1 with "U" for diag) of a.
                const auto t = [&](int i, int j) {
                    const int r = *trans == 'N' ? i : j, c = *trans == 'N' ? j : i;
                    if (r == c) return *diag == 'U' ? 1.0 : a[static_cast<std::size_t>(c * ld + r)];
                    const bool inside = *uplo == 'L' ? r > c : r < c;
                    return inside ? a[static_cast<std::size_t>(c * ld + r)] : 0.0;
                };
                for (int i = 0; i < n; ++i) {
                    double sum = 0.0, size = 0.0;
                    for (int j = 0; j < n; ++j) {
                        sum += t(i, j) * x[static_cast<std::size_t>(j)];
                        size += std::abs(t(i, j) * x[static_cast<std::size_t>(j)]);
                    }
                    EXPECT_NEAR(sum, b[static_cast<std::size_t>(i)], 4 * n * kEps * size) << "row " << i;
                }
            }
        }
    }
}

// C = alpha op(A) op(B) + beta C with one column of C (the level-2 form) and with two (the BLAS's),
// against the plain sums.
TEST(BlasForward, ProductOfOneColumnAndOfSeveralAsThePlainSums) {
    const int m = 5, k = 4, lda = 7, ldb = 6, ldc = 8;
    const double alpha = -1.0;
    for (const int columns : {1, 2}) {
        for (const char* ta : {"N", "T"}) {
            for (const char* tb : {"N", "T"}) {
                for (const double beta : {0.0, 1.0}) {
                    SCOPED_TRACE(std::to_string(columns) + ta + tb + std::to_string(beta));
                    const std::vector<double> a = front(lda, *ta == 'N' ? k : m);
                    const std::vector<double> b = front(ldb, *tb == 'N' ? columns : k);
                    std::vector<double> c = front(ldc, columns);
                    const std::vector<double> c0 = c;
                    const auto opA = [&](int i, int l) {
                        return *ta == 'N' ? a[static_cast<std::size_t>(l * lda + i)]
                                          : a[static_cast<std::size_t>(i * lda + l)];
                    };
                    const auto opB = [&](int l, int j) {
                        return *tb == 'N' ? b[static_cast<std::size_t>(j * ldb + l)]
                                          : b[static_cast<std::size_t>(l * ldb + j)];
                    };
                    dgemm_(ta, tb, &m, &columns, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(), &ldc, 1,
                           1);
                    for (int j = 0; j < columns; ++j) {
                        for (int i = 0; i < ldc; ++i) {
                            const std::size_t at = static_cast<std::size_t>(j * ldc + i);
                            if (i >= m) {
                                EXPECT_EQ(c[at], c0[at]) << "outside the product, row " << i;  // untouched
                                continue;
                            }
                            double sum = beta * c0[at], size = std::abs(sum);
                            for (int l = 0; l < k; ++l) {
                                sum += alpha * opA(i, l) * opB(l, j);
                                size += std::abs(opA(i, l) * opB(l, j));
                            }
                            EXPECT_NEAR(c[at], sum, 4 * (k + 1) * kEps * size) << i << ", " << j;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
