// The arrays of the block-triangular routines for one matrix, run with the kernel in this process.
// The solver's interface returns only totals (INFO) and keeps KEEP and the factors to itself, so
// whatever shows the block structure (`kelsparse info`, its picture, the Python module's plot)
// makes the same analysis and factorization here and reads KEEP and the factor storage.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "kelsparse/kernel.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/space_retry.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// The arrays of the block-triangular routines, kept from the analysis to the factorization.
struct Ks30Arrays {
    static constexpr int kInitialSpacePerEntry = 3;
    static constexpr int kSpaceRetries = 30;  // calls of a routine before giving up

    const tools::CoordinateMatrix& a;
    int M, N, NE, LA = 0;
    std::array<double, kCntlLength> CNTL{};
    std::array<int, kIcntlLength> ICNTL{};
    std::vector<double> A, W;
    std::vector<int> IRN, JCN, KEEP, IW;
    std::array<int, kKs30InfoLength> INFO{};
    std::array<double, kRinfoLength> RINFO{};

    Ks30Arrays(const tools::CoordinateMatrix& matrix, const double* cntl, const int* icntl)
        : a(matrix), M(matrix.m), N(matrix.n), NE(matrix.entries()) {
        std::copy(cntl, cntl + kCntlLength, CNTL.begin());
        std::copy(icntl, icntl + kIcntlLength, ICNTL.begin());
        ICNTL[2] = 0;  // print level 0: the report speaks for the kernel
        const auto m = static_cast<std::size_t>(M), n = static_cast<std::size_t>(N);
        KEEP.assign(m + 9 * n + 7, 0);
        IW.assign(6 * m + 3 * n, 0);
        W.assign(3 * m + n, 0.0);
    }

    // Grows A, IRN and JCN to `length`, keeping what they hold.
    void grow(std::int64_t length) {
        LA = static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
        A.resize(static_cast<std::size_t>(LA));
        IRN.resize(static_cast<std::size_t>(LA));
        JCN.resize(static_cast<std::size_t>(LA));
    }

    void analyse() {
        grow(std::int64_t{kInitialSpacePerEntry} * NE);
        const auto call = [&] {
            std::copy(a.values.begin(), a.values.end(), A.begin());
            std::copy(a.rows.begin(), a.rows.end(), IRN.begin());
            std::copy(a.cols.begin(), a.cols.end(), JCN.begin());
            KS30AD(M, N, NE, 1, LA, A.data(), IRN.data(), JCN.data(), KEEP.data(), CNTL.data(), ICNTL.data(), IW.data(),
                   INFO.data(), RINFO.data());
            return INFO[0];
        };
        const auto grow = [&] { return growTo(INFO[2]); };
        call_growing_space(call, grow, kSpaceRetries);
    }

    void factorize() {
        grow(std::max(LA, INFO[3]));
        const auto call = [&] {
            std::copy(a.values.begin(), a.values.end(), A.begin());
            KS30BD(M, N, NE, 1, LA, A.data(), IRN.data(), JCN.data(), KEEP.data(), CNTL.data(), ICNTL.data(), W.data(),
                   IW.data(), INFO.data(), RINFO.data());
            return INFO[0];
        };
        const auto grow = [&] { return growTo(INFO[3]); };
        call_growing_space(call, grow, kSpaceRetries);
    }

private:
    // After a shortage: A, IRN and JCN grown to twice LA or to what the routine `asked` for; false
    // when LA is already the largest int.
    bool growTo(int asked) {
        if (LA == INT_MAX) return false;
        grow(grown_length(LA, asked));
        return true;
    }
};

}  // namespace kelsparse::command
