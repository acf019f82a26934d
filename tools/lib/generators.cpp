/*
 * Builds the test and benchmark matrices in coordinate form. Each one comes from a fixed recipe or
 * from a Random made from the given seed. Grid generators number node (x, y[, z]) row by row from
 * 1 and add each stencil position once. Every other generator ends with sum_duplicates, which adds
 * repeated positions together and sorts the entries by column, then row. many_small_blocks first
 * builds its matrix in block order, then maps each entry through random row and column
 * permutations.
 */
#include "tools/lib/generators.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "tools/lib/random.hpp"

namespace kelsparse::tools {

CoordinateMatrix convection_diffusion_2d(int k, double convection) {
    CoordinateMatrix a;
    a.m = a.n = k * k;
    a.name = "convdiff2d_" + std::to_string(k);
    // For example, with k = 3, node (2, 1) is 1 * 3 + 2 + 1 = 6.
    auto node = [k](int x, int y) { return y * k + x + 1; };
    for (int y = 0; y < k; ++y) {
        for (int x = 0; x < k; ++x) {
            // The diagonal 4 + 2c equals the sum of off-diagonal magnitudes 2(1 + c) + 2 for an
            // interior node, and exceeds it on the boundary. For example, c = 0.5 gives 5 against
            // 1.5 + 1 + 1.5 + 1.
            const int i = node(x, y);
            // Upwind convection along +x and +y strengthens the west and south couplings.
            a.add(i, i, 4.0 + 2.0 * convection);
            if (x > 0) a.add(i, node(x - 1, y), -1.0 - convection);
            if (x + 1 < k) a.add(i, node(x + 1, y), -1.0);
            if (y > 0) a.add(i, node(x, y - 1), -1.0 - convection);
            if (y + 1 < k) a.add(i, node(x, y + 1), -1.0);
        }
    }
    return a;
}

CoordinateMatrix convection_diffusion_3d(int k, double convection) {
    CoordinateMatrix a;
    a.m = a.n = k * k * k;
    a.name = "convdiff3d_" + std::to_string(k);
    // Numbers nodes with x fastest, then y, then z. The diagonal 6 + 3c matches the six interior
    // off-diagonals 3(1 + c) + 3.
    auto node = [k](int x, int y, int z) { return (z * k + y) * k + x + 1; };
    for (int z = 0; z < k; ++z) {
        for (int y = 0; y < k; ++y) {
            for (int x = 0; x < k; ++x) {
                const int i = node(x, y, z);
                a.add(i, i, 6.0 + 3.0 * convection);
                if (x > 0) a.add(i, node(x - 1, y, z), -1.0 - convection);
                if (x + 1 < k) a.add(i, node(x + 1, y, z), -1.0);
                if (y > 0) a.add(i, node(x, y - 1, z), -1.0 - convection);
                if (y + 1 < k) a.add(i, node(x, y + 1, z), -1.0);
                if (z > 0) a.add(i, node(x, y, z - 1), -1.0 - convection);
                if (z + 1 < k) a.add(i, node(x, y, z + 1), -1.0);
            }
        }
    }
    return a;
}

CoordinateMatrix circuit_like(int n, std::uint64_t seed) {
    Random random(seed);
    CoordinateMatrix a;
    a.m = a.n = n;
    a.name = "circuit_" + std::to_string(n);
    std::vector<double> diagonal(static_cast<std::size_t>(n), 1.0);
    // Couplings: each column reaches 1 to 3 nearby nodes. The offset is 1 plus a geometric draw
    // (mean about 4), so most couplings are local and a few reach further, as in a netlist
    // numbered by its layout.
    for (int j = 1; j <= n; ++j) {
        const int couplings = 1 + static_cast<int>(random.below(3));
        for (int c = 0; c < couplings; ++c) {
            // An exponential draw with mean 4 for a uniform u in [0, 1). For example, u = 0.5
            // gives 4 ln 2 ≈ 2.77, so the offset is 3. The 1e6 cap keeps the int conversion in
            // range.
            const double draw = -std::log(1.0 - random.uniform()) * 4.0;
            const int offset = 1 + static_cast<int>(std::min(draw, 1.0e6));
            const int i = random.coin() ? j + offset : j - offset;
            // Drops targets beyond either end of the matrix, so a column near an edge may get
            // fewer couplings than drawn.
            if (i < 1 || i > n) continue;
            const double conductance = random.uniform(0.1, 1.0);
            // A conductance couples both nodes; a controlled source makes the pattern unsymmetric.
            a.add(i, j, -conductance);
            // The entry at (j, i) is 0.5 to 1 times the one at (i, j), so the two values differ.
            a.add(j, i, -conductance * random.uniform(0.5, 1.0));
            // Both nodes gain the full conductance on the diagonal, and neither off-diagonal
            // exceeds it. Each row therefore stays diagonally dominant by at least the starting
            // 1.0, even after repeats are summed.
            diagonal[static_cast<std::size_t>(i) - 1] += conductance;
            diagonal[static_cast<std::size_t>(j) - 1] += conductance;
        }
    }
    // Supply nets: a few nodes wired to a share of all others (a dense row and column each).
    const int nets = std::max(1, std::min(4, n / 1000));
    for (int net = 0; net < nets && n > 2; ++net) {
        const int hub = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(n)));
        // For example, n = 2500 gives a fanout of 125. Repeated draws of the same node are summed
        // by sum_duplicates later.
        const int fanout = std::max(2, std::min(n / 20, 20000));
        for (int c = 0; c < fanout; ++c) {
            const int i = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(n)));
            if (i == hub) continue;
            const double conductance = random.uniform(0.01, 0.1);
            a.add(i, hub, -conductance);
            a.add(hub, i, -conductance);
            diagonal[static_cast<std::size_t>(i) - 1] += conductance;
            diagonal[static_cast<std::size_t>(hub) - 1] += conductance;
        }
    }
    // Added after all couplings, so each diagonal value holds every conductance that touches its
    // node.
    for (int i = 1; i <= n; ++i) a.add(i, i, diagonal[static_cast<std::size_t>(i) - 1]);
    sum_duplicates(a);
    return a;
}

CoordinateMatrix arrowhead(int n) {
    CoordinateMatrix a;
    a.m = a.n = n;
    a.name = "arrowhead_" + std::to_string(n);
    // Row 1 has n - 1 ones off the diagonal against n on it. Every other row has 1 against 2.
    a.add(1, 1, static_cast<double>(n));
    for (int i = 2; i <= n; ++i) {
        a.add(i, 1, 1.0);
        a.add(1, i, 1.0);
        a.add(i, i, 2.0);
    }
    sum_duplicates(a);
    return a;
}

CoordinateMatrix arrow_last(int n) {
    CoordinateMatrix a;
    a.m = a.n = n;
    a.name = "arrow_" + std::to_string(n);
    for (int j = 1; j < n; ++j) {
        // Row j has 2 + 1/j against a single -1 in column n. The last row has n - 1 ones against n
        // on the diagonal.
        a.add(j, j, 2.0 + 1.0 / j);
        a.add(n, j, 1.0);
    }
    for (int i = 1; i < n; ++i) a.add(i, n, -1.0);
    a.add(n, n, static_cast<double>(n));
    sum_duplicates(a);
    return a;
}

CoordinateMatrix dense_lines(int n, int dense, std::uint64_t seed) {
    Random random(seed);
    CoordinateMatrix a;
    a.m = a.n = n;
    a.name = "denselines_" + std::to_string(n);
    for (int j = 1; j <= n; ++j) {
        a.add(j, j, 4.0);
        const int couplings = 1 + static_cast<int>(random.below(2));
        for (int c = 0; c < couplings; ++c) {
            const int offset = 1 + static_cast<int>(random.below(8));
            const int i = random.coin() ? j + offset : j - offset;
            // Drops coupling targets outside 1..n.
            if (i >= 1 && i <= n) a.add(i, j, random.uniform(-1.0, 1.0));
        }
    }
    // Dense lines at random places; a third of the places of each line hold an entry.
    for (int line = 0; line < dense; ++line) {
        // Chooses the row and column of each line independently, so different lines may pick the
        // same row or column. Their entries are summed.
        const int row = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(n)));
        const int col = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(n)));
        for (int k = 1; k <= n; ++k) {
            if (random.below(3) != 0) continue;
            // A line never writes its own diagonal position, so the 4.0 diagonals are not changed
            // by the lines.
            if (k != row) a.add(row, k, random.uniform(-0.1, 0.1));
            if (k != col) a.add(k, col, random.uniform(-0.1, 0.1));
        }
    }
    // Duplicates from crossing lines are summed; the diagonal stays well ahead of each row.
    sum_duplicates(a);
    return a;
}

CoordinateMatrix many_small_blocks(int blocks, std::uint64_t seed) {
    Random random(seed);
    CoordinateMatrix ordered;
    std::vector<int> starts;
    int order = 0;
    for (int b = 0; b < blocks; ++b) {
        const int size = 1 + static_cast<int>(random.below(6));
        starts.push_back(order + 1);
        for (int k = 0; k < size; ++k) {
            const int i = order + 1 + k;
            ordered.add(i, i, 3.0 + random.uniform());
            // Column i gets an entry in the next row of the block, wrapping to the first. For
            // example, a block of 3 starting at s puts entries at (s+1, s), (s+2, s+1) and (s,
            // s+2).
            if (size > 1) ordered.add(order + 1 + (k + 1) % size, i, random.uniform(-1.0, 1.0));  // a cycle
            if (size > 2 && random.coin()) {
                const int other = order + 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(size)));
                // The extra entry avoids the diagonal and the cycle position, so it adds a new
                // place in its column.
                if (other != i && other != order + 1 + (k + 1) % size) ordered.add(other, i, random.uniform(-1.0, 1.0));
            }
        }
        order += size;
    }
    // Each block after the first reaches two earlier rows.
    for (std::size_t b = 1; b < starts.size(); ++b) {
        for (int c = 0; c < 2; ++c) {
            // Takes rows strictly above the block's first row. The couplings lie above the
            // diagonal blocks, and a repeated draw is summed later.
            const int row = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(starts[b] - 1)));
            ordered.add(row, starts[b], random.uniform(-1.0, 1.0));
        }
    }
    // Scramble rows and columns with two permutations.
    std::vector<int> rowOf(static_cast<std::size_t>(order)), colOf(static_cast<std::size_t>(order));
    std::iota(rowOf.begin(), rowOf.end(), 1);
    std::iota(colOf.begin(), colOf.end(), 1);
    // Shuffles both maps in Fisher–Yates fashion. rowOf[r - 1] and colOf[c - 1] give the scrambled
    // place of ordered row r and column c.
    for (int k = order - 1; k > 0; --k) {
        std::swap(rowOf[static_cast<std::size_t>(k)], rowOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
        std::swap(colOf[static_cast<std::size_t>(k)], colOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
    }
    CoordinateMatrix a;
    a.m = a.n = order;
    a.name = "blocks_" + std::to_string(blocks);
    for (int k = 0; k < ordered.entries(); ++k) {
        const auto e = static_cast<std::size_t>(k);
        a.add(rowOf[static_cast<std::size_t>(ordered.rows[e]) - 1],
              colOf[static_cast<std::size_t>(ordered.cols[e]) - 1], ordered.values[e]);
    }
    sum_duplicates(a);
    return a;
}

CoordinateMatrix tall(int m, int n, std::uint64_t seed) {
    Random random(seed);
    CoordinateMatrix a;
    a.m = m;
    a.n = n;
    a.name = "tall_" + std::to_string(m) + "x" + std::to_string(n);
    for (int j = 1; j <= n; ++j) {
        // Uses row j, so m must be at least n for the entry to lie inside the matrix.
        a.add(j, j, 1.0 + random.uniform());
        const int others = 2 + static_cast<int>(random.below(3));
        for (int c = 0; c < others; ++c) {
            const int i = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(m)));
            // Skips the diagonal row, so the entry at (j, j) comes only from the line above.
            // Repeated random rows are summed later.
            if (i != j) a.add(i, j, random.uniform(-1.0, 1.0));
        }
    }
    sum_duplicates(a);
    return a;
}

}  // namespace kelsparse::tools
