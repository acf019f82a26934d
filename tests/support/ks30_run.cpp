/*
 * Builds and drives a Ks30Run over the KS30AD analysis and the KS30BD factorization. make_ks30_run
 * copies the coordinate input, sets silent default controls, sizes A, IRN and JCN to LA, and sizes
 * KEEP, IW and W for every phase. analyse must come first, since factorize reuses the IRN, JCN and
 * KEEP it leaves. The two growing variants retry through call_growing_space, with the demand taken
 * from INFO(3) or INFO(4). The matrix builders give dense, triple and scrambled block-coupled
 * inputs.
 */
#include "tests/support/ks30_run.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "kelsparse/diag.hpp"
#include "kelsparse/space_retry.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/random.hpp"

namespace kelsparse::test {

namespace {


// The floor of 1 keeps data() usable when a count is zero or negative.
std::size_t size(int count) {
    return static_cast<std::size_t>(std::max(count, 1));
}

}  // namespace

void Ks30Run::resize(int length) {
    la = length;
    // LA records the length asked for, even when it is below 1 and the vectors hold one element.
    a.resize(size(length));
    irn.resize(size(length));
    jcn.resize(size(length));
}

int Ks30Run::analyse(int job) {
    // What KS30AD reads besides the entries, given again before every attempt.
    const std::vector<int> permutations(keep.begin(), keep.begin() + m + n);
    // Both snapshots are taken once, before any attempt. Each retry then restores KEEP(1..M+N) and
    // IW(1..N) as the caller set them.
    const std::vector<int> flags(iw.begin(), iw.begin() + n);
    const auto call = [&] {
        // Only the first NE places are refilled, so each attempt starts from the input entries.
        std::copy(input.values.begin(), input.values.end(), a.begin());
        std::copy(input.rows.begin(), input.rows.end(), irn.begin());
        std::copy(input.cols.begin(), input.cols.end(), jcn.begin());
        std::copy(permutations.begin(), permutations.end(), keep.begin());
        std::copy(flags.begin(), flags.end(), iw.begin());
        KS30AD(m, n, ne, job, la, a.data(), irn.data(), jcn.data(), keep.data(), cntl.data(), icntl.data(), iw.data(),
               info.data(), rinfo.data());
        return INFO(1);
    };
    const auto grow = [&] {
        // During the analysis the demand comes from INFO(3). For example, LA 30 with INFO(3) 50
        // gives 50, and with INFO(3) 40 gives 60.
        resize(grown_length(la, INFO(3)));
        return true;
    };
    return call_growing_space(call, grow).calls;
}

void Ks30Run::factorize(int job, const std::vector<double>& values) {
    // Only the values are rewritten. IRN, JCN and KEEP stay as the analysis left them, so `values`
    // must follow the input entry order.
    std::copy(values.begin(), values.end(), a.begin());
    KS30BD(m, n, ne, job, la, a.data(), irn.data(), jcn.data(), keep.data(), cntl.data(), icntl.data(), w.data(),
           iw.data(), info.data(), rinfo.data());
}

int Ks30Run::factorize_growing(int job, const std::vector<double>& values) {
    const auto call = [&] {
        factorize(job, values);
        return INFO(1);
    };
    const auto grow = [&] {
        resize(grown_length(la, INFO(4)));
        return true;
    };
    return call_growing_space(call, grow).calls;
}

Ks30Run make_ks30_run(const tools::CoordinateMatrix& a, int laPerEntry) {
    Ks30Run run;
    run.input = a;
    run.m = a.m;
    run.n = a.n;
    run.ne = a.entries();
    ks30_default_controls(run.cntl.data(), run.icntl.data());
    run.ICNTL(3) = 0;  // silent
    // With the default of 3, a matrix of 10 entries gets LA 30.
    run.resize(laPerEntry * run.ne);
    // KEEP, IW and W as the service sizes them, enough for the analysis, the factorization and the
    // solve.
    const int rows = std::max(run.m, 1);
    const int cols = std::max(run.n, 1);
    // For example, M = 3 and N = 2 give KEEP 28, IW 24 and W 18 places.
    run.keep.assign(size(rows + 9 * cols + 7), 0);
    run.iw.assign(size(6 * rows + 3 * cols), 1);
    run.w.assign(size(6 * std::max(rows, cols)), 0.0);
    return run;
}

tools::CoordinateMatrix from_dense(const std::vector<std::vector<double>>& rows) {
    tools::CoordinateMatrix x;
    x.m = static_cast<int>(rows.size());
    // The width is taken from the first row, and every row is read to that width.
    x.n = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    // The columns are the outer loop, so entries are added column by column. Exact zeros are
    // skipped.
    for (int j = 1; j <= x.n; ++j) {
        for (int i = 1; i <= x.m; ++i) {
            const double value = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
            if (value != 0.0) x.add(i, j, value);
        }
    }
    return x;
}

tools::CoordinateMatrix from_triples(int m, int n, const std::vector<std::tuple<int, int, double>>& entries) {
    tools::CoordinateMatrix x;
    x.m = m;
    x.n = n;
    for (const auto& [row, col, value] : entries) x.add(row, col, value);
    return x;
}

tools::CoordinateMatrix coupled_blocks(const std::vector<tools::CoordinateMatrix>& blocks, std::uint64_t seed) {
    tools::Random random(seed);
    tools::CoordinateMatrix joined;
    int order = 0;
    std::vector<int> starts;
    for (const tools::CoordinateMatrix& block : blocks) {
        starts.push_back(order + 1);
        for (int k = 0; k < block.entries(); ++k) {
            // Each block is shifted by the order so far along both rows and columns, which places
            // it on the diagonal. This assumes square blocks, since the order advances by block.n.
            joined.add(order + block.rows[static_cast<std::size_t>(k)], order + block.cols[static_cast<std::size_t>(k)],
                       block.values[static_cast<std::size_t>(k)]);
        }
        order += block.n;
    }
    std::set<std::pair<int, int>> coupled;  // each place once
    // Couplings start from the second block. For two 2 by 2 blocks, starts is {1, 3} and the order
    // is 4, so the rows come from 1..2 and the columns from 3..4.
    for (std::size_t b = 1; b < starts.size(); ++b) {
        const int end = b + 1 < starts.size() ? starts[b + 1] : order + 1;
        for (int c = 0; c < 4; ++c) {
            const int row = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(starts[b] - 1)));
            const int col = starts[b] + static_cast<int>(random.below(static_cast<std::uint64_t>(end - starts[b])));
            // A place drawn twice is added only once, so a block may get fewer than four
            // couplings.
            if (coupled.emplace(row, col).second) joined.add(row, col, random.uniform(-1.0, 1.0));
        }
    }
    std::vector<int> rowOf(static_cast<std::size_t>(order)), colOf(static_cast<std::size_t>(order));
    for (int k = 0; k < order; ++k) rowOf[static_cast<std::size_t>(k)] = colOf[static_cast<std::size_t>(k)] = k + 1;
    // The rows and the columns are shuffled separately (Fisher–Yates). Because the two orders
    // differ, the diagonal blocks no longer sit together.
    for (int k = order - 1; k > 0; --k) {
        std::swap(rowOf[static_cast<std::size_t>(k)], rowOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
        std::swap(colOf[static_cast<std::size_t>(k)], colOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
    }
    tools::CoordinateMatrix x;
    x.m = x.n = order;
    for (int k = 0; k < joined.entries(); ++k) {
        x.add(rowOf[static_cast<std::size_t>(joined.rows[static_cast<std::size_t>(k)] - 1)],
              colOf[static_cast<std::size_t>(joined.cols[static_cast<std::size_t>(k)] - 1)],
              joined.values[static_cast<std::size_t>(k)]);
    }
    return x;
}

std::string captured_messages(Ks30Run& run, int level, const std::function<void()>& body) {
    run.ICNTL(3) = level;
    std::string text = captured_units(run.icntl.data(), 94, body);
    // The print level goes back to 0 after the capture, so later calls stay silent.
    run.ICNTL(3) = 0;
    return text;
}

}  // namespace kelsparse::test
