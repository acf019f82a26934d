/*
 * Tests the Matrix Market reader and the matrix generators. Each text case is written to a
 * temporary file and read back through tools::read_matrix_market, and the file is removed whether
 * the read succeeds or throws. Good files must come back with symmetric and skew-symmetric storage
 * expanded and with pattern values that repeat from one read to the next. Bad files must raise
 * MatrixMarketError with a message that names the file and, where one applies, the line. The
 * generator tests check that every position appears once, that the diagonal is full, and that
 * circuit_like is reproducible and mostly local.
 */
#include "tools/lib/matrix_market.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using kelsparse::tools::CoordinateMatrix;

namespace {

// Binary mode writes the bytes exactly as given, so the reader sees the same line endings and line
// numbers the cases expect; the caller must remove the file.
std::string write_temp(const std::string& content) {
    const std::string path = test::temp_path("mm") + ".mtx";
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The file is removed on both paths, and the reader's exception is rethrown unchanged so a test
// can still see it.
CoordinateMatrix read_text(const std::string& content) {
    const std::string path = write_temp(content);
    try {
        CoordinateMatrix a = tools::read_matrix_market(path);
        std::remove(path.c_str());
        return a;
    } catch (...) {
        std::remove(path.c_str());
        throw;
    }
}

}  // namespace

TEST(MatrixMarket, ExpandsSymmetricAndSkewStorage) {
    CoordinateMatrix sym =
        read_text("%%MatrixMarket matrix coordinate real symmetric\n% comment\n3 3 3\n1 1 2.0\n2 1 -1.5\n3 2 4\n");
    EXPECT_EQ(sym.m, 3);
    ASSERT_EQ(sym.entries(), 5);  // two off-diagonal entries mirrored
    // Entry 2 is the mirror (1, 2) of the stored (2, 1), so each mirror comes right after the
    // entry it copies.
    EXPECT_EQ(sym.rows[2], 1);
    EXPECT_EQ(sym.cols[2], 2);
    EXPECT_DOUBLE_EQ(sym.values[2], -1.5);

    CoordinateMatrix skew = read_text("%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n2 1 3\n");
    // The stored (2, 1) = 3 gains the mirror (1, 2) with its value negated, -3.
    ASSERT_EQ(skew.entries(), 2);
    EXPECT_DOUBLE_EQ(skew.values[0], 3.0);
    EXPECT_DOUBLE_EQ(skew.values[1], -3.0);
}

TEST(MatrixMarket, PatternValuesAreReproducibleAndNonZero) {
    const std::string text = "%%MatrixMarket matrix coordinate pattern general\n2 3 3\n1 1\n2 3\n1 2\n";
    CoordinateMatrix first = read_text(text);
    CoordinateMatrix second = read_text(text);
    ASSERT_EQ(first.entries(), 3);
    // Two reads of the same text must give identical values, and every magnitude must be at least
    // 0.5, so no pattern entry is zero or close to it.
    EXPECT_EQ(first.values, second.values);
    for (double v : first.values) EXPECT_GE(std::abs(v), 0.5);
}

TEST(MatrixMarket, BadFilesNameTheFileAndLine) {
    struct Case {
        const char* what;
        const char* content;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"empty", "", "empty file"},
        {"no header", "3 3 1\n1 1 1\n", ":1: not a Matrix Market file"},
        {"array format", "%%MatrixMarket matrix array real general\n2 2\n", "only coordinate"},
        {"complex", "%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1 0\n", "field"},
        {"short size line", "%%MatrixMarket matrix coordinate real general\n3 3\n", ":2: size line"},
        {"negative size", "%%MatrixMarket matrix coordinate real general\n-3 3 1\n", "size out of range"},
        {"huge size", "%%MatrixMarket matrix coordinate real general\n3 99999999999 1\n", "size out of range"},
        {"row out of range", "%%MatrixMarket matrix coordinate real general\n3 3 1\n4 1 1.0\n",
         ":3: entry (4, 1) outside"},
        {"column zero", "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 0 1.0\n", "outside the matrix"},
        {"bad value", "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 1 abc\n", ":3: bad value"},
        {"missing value", "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 1\n", ":3: entry line"},
        {"truncated", "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 1 1.0\n", "ends after 1 of 2"},
        {"too many", "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 1 1.0\n2 2 2.0\n", ":4: more entries"},
        {"infinite", "%%MatrixMarket matrix coordinate real general\n1 1 1\n1 1 inf\n", "not finite"},
        {"skew-symmetric, not square", "%%MatrixMarket matrix coordinate real skew-symmetric\n6 3 1\n6 1 -2\n",
         ":2: symmetric storage of a matrix that is not square"},
        {"symmetric, not square", "%%MatrixMarket matrix coordinate real symmetric\n3 4 1\n1 1 1\n", "not square"},
        // A size the solver's 32-bit work arrays cannot hold is refused at its line, before the
        // entries (which would otherwise be read first) are.
        {"orders beyond the solver's lengths", "%%MatrixMarket matrix coordinate real general\n3 300000000 1\n1 1 1\n",
         ":2: A (3 x 300000000, 1 entries) is too large: KEEP (M + 9 N + 7) has 2700000010 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write_temp(c.content);
        try {
            tools::read_matrix_market(path);
            ADD_FAILURE() << "no error";
        } catch (const tools::MatrixMarketError& error) {
            const std::string message = error.what();
            // Every message must contain the temporary path as well as the case's fragment.
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
        std::remove(path.c_str());
    }
    // A missing file raises the same error type, and a directory is refused with this exact
    // message.
    EXPECT_THROW(tools::read_matrix_market("/nonexistent/file.mtx"), tools::MatrixMarketError);
    try {
        tools::read_matrix_market("/");
        ADD_FAILURE() << "a directory was read";
    } catch (const tools::MatrixMarketError& error) {
        EXPECT_STREQ(error.what(), "/: is a directory, not a Matrix Market file");
    }
}

TEST(MatrixMarket, ReadsEveryRealMatrix) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const std::string& file : test::real_matrix_files()) {
        SCOPED_TRACE(file);
        CoordinateMatrix a = tools::read_matrix_market(file);
        EXPECT_GT(a.entries(), 0);
        EXPECT_FALSE(a.name.empty());
    }
}

TEST(Generators, ProduceEachPositionOnceWithAFullDiagonal) {
    const CoordinateMatrix families[] = {tools::convection_diffusion_2d(7), tools::convection_diffusion_3d(4),
                                         tools::circuit_like(3000, 7), tools::arrowhead(50)};
    for (const CoordinateMatrix& a : families) {
        SCOPED_TRACE(a.name);
        tools::CoordinateMatrix merged = a;
        // Merging changes the entry count only when some position repeats, so an equal count shows
        // that no position appears twice.
        tools::sum_duplicates(merged);
        EXPECT_EQ(merged.entries(), a.entries()) << "duplicate positions";
        // The counts are indexed by 1-based row, so slot 0 stays unused; every diagonal position
        // must be counted exactly once.
        std::vector<int> diagonal(static_cast<std::size_t>(a.n) + 1, 0);
        for (int k = 0; k < a.entries(); ++k) {
            ASSERT_GE(a.rows[k], 1);
            ASSERT_LE(a.rows[k], a.m);
            ASSERT_GE(a.cols[k], 1);
            ASSERT_LE(a.cols[k], a.n);
            if (a.rows[k] == a.cols[k]) ++diagonal[static_cast<std::size_t>(a.rows[k])];
        }
        for (int i = 1; i <= a.n; ++i) EXPECT_EQ(diagonal[static_cast<std::size_t>(i)], 1) << i;
    }
    // Convection makes the 2-D operator unsymmetric in value.
    const CoordinateMatrix grid = tools::convection_diffusion_2d(3);
    // A 3 x 3 grid has 9 diagonal entries and 12 neighbour pairs (6 horizontal, 6 vertical), each
    // stored both ways: 9 + 24 = 33.
    EXPECT_EQ(grid.entries(), 9 + 4 * 6);
}

TEST(Generators, CircuitLikeIsReproducibleAndLocal) {
    const CoordinateMatrix a = tools::circuit_like(20000, 3);
    const CoordinateMatrix b = tools::circuit_like(20000, 3);
    EXPECT_EQ(a.values, b.values);
    // A different second argument must change the values.
    EXPECT_NE(a.values, tools::circuit_like(20000, 4).values);
    // Most couplings are short: a uniformly random pattern would fill in almost completely.
    int local = 0;
    int offDiagonal = 0;
    for (int k = 0; k < a.entries(); ++k) {
        if (a.rows[k] == a.cols[k]) continue;
        ++offDiagonal;
        // A coupling counts as local when its row and column are at most 20 apart; more than three
        // quarters must be local, and there must be fewer than 10 entries per row on average.
        if (std::abs(a.rows[k] - a.cols[k]) <= 20) ++local;
    }
    EXPECT_GT(local, offDiagonal * 3 / 4);
    EXPECT_LT(a.entries(), 20000 * 10);
}
