// L and U of the whole matrix read from the block-triangular factors: Pr A Pc = L U with L unit lower
// and U upper triangular, for matrices with triangular blocks, general blocks with and without a dense
// full part, and entries above the diagonal blocks.
#include "tools/lib/frontend/lu_factors.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "kelsparse/ks30.hpp"
#include "tools/lib/frontend/block_structure.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/fill_estimate.hpp"
#include "tools/lib/frontend/structure_picture.hpp"
#include "tools/lib/frontend/svg_picture.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using Dense = std::map<std::pair<int, int>, double>;  // (row, column) -> value, 0-based

// |Pr A Pc - L U| <= gamma_n (|L| |U|) entry by entry, gamma_n = n eps / (1 - n eps): what an LU
// factorization and the triangular solves of the entries above the diagonal blocks guarantee.
void expect_factors_of(const tools::CoordinateMatrix& a) {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    ks30_default_controls(CNTL, ICNTL);
    command::Ks30Arrays factorized = command::factorize_here(a, CNTL, ICNTL);
    const command::LuFactors lu = command::lu_factors(factorized);
    const int n = a.n;
    Dense permuted, product, bound;
    for (int k = 0; k < a.entries(); ++k) {
        permuted[{lu.rowPosition[std::size_t(a.rows[k] - 1)], lu.columnPosition[std::size_t(a.cols[k] - 1)]}] +=
            a.values[k];
    }
    std::map<int, std::vector<std::pair<int, double>>> uRows;  // row -> (column, value)
    for (std::size_t e = 0; e < lu.uValues.size(); ++e) {
        EXPECT_LE(lu.uRows[e], lu.uColumns[e]) << "U is upper triangular";
        uRows[lu.uRows[e]].emplace_back(lu.uColumns[e], lu.uValues[e]);
    }
    int unitDiagonal = 0;
    for (std::size_t e = 0; e < lu.lValues.size(); ++e) {
        EXPECT_GE(lu.lRows[e], lu.lColumns[e]) << "L is lower triangular";
        if (lu.lRows[e] == lu.lColumns[e]) unitDiagonal += lu.lValues[e] == 1.0;
        for (const auto& [column, value] : uRows[lu.lColumns[e]]) {
            product[{lu.lRows[e], column}] += lu.lValues[e] * value;
            bound[{lu.lRows[e], column}] += std::abs(lu.lValues[e] * value);
        }
    }
    EXPECT_EQ(unitDiagonal, n);
    const double gamma = n * DBL_EPSILON / (1 - n * DBL_EPSILON);
    for (const auto& [place, value] : bound) {
        const double given = permuted.count(place) ? permuted[place] : 0.0;
        EXPECT_LE(std::abs(given - product[place]), gamma * value) << place.first << ", " << place.second;
    }
    for (const auto& [place, value] : permuted) {
        if (value != 0.0) {
            EXPECT_TRUE(bound.count(place)) << "entry not in L U: " << place.first;
        }
    }
}

TEST(LuFactors, MultiplyToThePermutedMatrix) {
    struct Case {
        const char* what;
        tools::CoordinateMatrix a;
    };
    // Upper bidiagonal with a coupling below: a general block of order 2 after three triangular ones.
    tools::CoordinateMatrix blocks;
    blocks.m = blocks.n = 5;
    for (auto [i, j, v] : {std::tuple{1, 1, 4.0},
                           {1, 2, 1.0},
                           {2, 2, 4.0},
                           {2, 3, 1.0},
                           {3, 2, 1.0},
                           {3, 3, 4.0},
                           {3, 4, 1.0},
                           {4, 4, 4.0},
                           {4, 5, 1.0},
                           {5, 5, 4.0},
                           {1, 5, 2.0}}) {
        blocks.add(i, j, v);
    }
    const Case cases[] = {
        {"triangular and general blocks", blocks},
        {"circuit-like, many blocks", tools::circuit_like(400, 3)},
        {"2-D grid, one block with a full part", tools::convection_diffusion_2d(12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_factors_of(c.a);
    }
}

TEST(LuFactors, RefusesWhatHasNoFullRankFactors) {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    ks30_default_controls(CNTL, ICNTL);
    ICNTL[6] = 0;  // a structurally singular matrix as one block
    tools::CoordinateMatrix singular;
    singular.m = singular.n = 3;
    singular.add(1, 1, 1.0);
    singular.add(2, 1, 2.0);
    singular.add(3, 3, 1.0);
    command::Ks30Arrays factorized = command::factorize_here(singular, CNTL, ICNTL);
    EXPECT_THROW(command::lu_factors(factorized), command::CommandError);
    tools::CoordinateMatrix tall;
    tall.m = 3;
    tall.n = 2;
    tall.add(1, 1, 1.0);
    tall.add(2, 2, 1.0);
    tall.add(3, 1, 1.0);
    command::Ks30Arrays rectangular = command::factorize_here(tall, CNTL, ICNTL);
    EXPECT_THROW(command::lu_factors(rectangular), command::CommandError);
}

// The picture and the block table count the same factor entries: the entries of L and U with the
// full parts; the storage of a block is two positions more when its full part has more than one row
// and column.
TEST(LuFactors, PictureAndBlockTableCountTheSameFactorEntries) {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    ks30_default_controls(CNTL, ICNTL);
    for (const tools::CoordinateMatrix& a : {tools::convection_diffusion_2d(12), tools::convection_diffusion_2d(5)}) {
        command::Ks30Arrays factorized = command::factorize_here(a, CNTL, ICNTL);
        const command::Json blocks = command::block_structure(factorized);
        std::int64_t tableEntries = 0;
        for (const command::Json& block : blocks["general"]) {
            const std::int64_t entries = block["factor_entries"].get<std::int64_t>();
            tableEntries += entries;
            if (block["full_rows"].get<int>() > 1 && block["full_columns"].get<int>() > 1) {
                EXPECT_EQ(block["factor_storage"].get<std::int64_t>(), entries + 2);
            }
        }
        EXPECT_EQ(command::structure_picture(factorized, "a").factorEntries, tableEntries);
    }
}

// The picture of a tall or a wide matrix keeps its header and its legend on the page: the page is
// as wide as its longest header line and its legend (four items, the last starting 450 pixels after
// the first), however narrow the drawing.
TEST(LuFactors, PictureOfATallMatrixKeepsItsHeaderAndLegend) {
    for (const auto& [m, n] : {std::pair{400, 3}, std::pair{3, 400}, std::pair{100, 100}}) {
        command::StructurePicture picture;
        picture.name = "a matrix with a rather long name of its own";
        picture.M = m;
        picture.N = n;
        picture.blocks.push_back({1, 1, m, n, false, std::min(m, n)});
        for (int k = 1; k <= std::min(m, n); ++k) {
            picture.entryRows.push_back(k);
            picture.entryColumns.push_back(k);
        }
        picture.factorEntries = 1234567;
        const std::string svg = command::svg_picture(picture);
        const std::size_t at = svg.find("<svg ");
        ASSERT_NE(at, std::string::npos);
        const double pageWidth = std::stod(svg.substr(svg.find("width=\"", at) + 7));
        // The last legend item's text starts at its x; a label of 14 characters follows it.
        const std::size_t label = svg.rfind("<text x=\"");
        const double lastLegendX = std::stod(svg.substr(label + 9));
        EXPECT_GE(pageWidth, lastLegendX + 14 * 0.55 * 12) << m << " x " << n;
        std::size_t longestLine = 0;
        for (std::size_t p = svg.find("<text"); p != std::string::npos; p = svg.find("<text", p + 1)) {
            const std::size_t open = svg.find('>', p) + 1;
            longestLine = std::max(longestLine, svg.find('<', open) - open);
        }
        EXPECT_GE(pageWidth, 16 + longestLine * 0.55 * 13) << m << " x " << n;
    }
}

// The fill estimate that sizes the analysis counts L + U of a minimum-degree ordering of A + A^T,
// the diagonal once: patterns whose elimination fills nothing in give their own entries (with the
// diagonal of the square pattern that a rectangular one is read as), a full one its n^2, and
// duplicates and entries out of range do not count.
TEST(FillEstimate, CountsTheFactorsOfTheSymmetrizedPattern) {
    struct Case {
        const char* name;
        tools::CoordinateMatrix a;
        std::int64_t entries;
    };
    auto empty = [](int m, int n) {
        tools::CoordinateMatrix a;
        a.m = m;
        a.n = n;
        return a;
    };
    tools::CoordinateMatrix diagonal = empty(5, 5), tridiagonal = empty(10, 10), arrow = empty(8, 8),
                            full = empty(4, 4), tall = empty(3, 2);
    for (int i = 1; i <= 5; ++i) diagonal.add(i, i, 1.0);
    for (int i = 1; i <= 10; ++i) {
        tridiagonal.add(i, i, 4.0);
        if (i > 1) tridiagonal.add(i, i - 1, -1.0);
        if (i < 10) tridiagonal.add(i, i + 1, -1.0);
    }
    for (int i = 1; i <= 8; ++i) {
        arrow.add(i, i, 4.0);
        if (i > 1) {
            arrow.add(1, i, 1.0);
            arrow.add(i, 1, 1.0);
        }
    }
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) full.add(i, j, 1.0);
    full.add(2, 3, 1.0);  // a duplicate
    full.add(9, 1, 1.0);  // out of range
    tall.add(1, 1, 1.0);
    tall.add(2, 2, 1.0);
    tall.add(3, 1, 1.0);
    for (const Case& c : {Case{"diagonal", diagonal, 5}, Case{"tridiagonal", tridiagonal, 28},
                          Case{"arrow", arrow, 22}, Case{"full", full, 16}, Case{"tall", tall, 5}}) {
        EXPECT_EQ(command::estimated_factor_entries(c.a), c.entries) << c.name;
    }
}

}  // namespace
}  // namespace kelsparse
