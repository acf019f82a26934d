/*
 * Tests the diagnostic output layer: which units error and diagnostic messages go to for a given
 * ICNTL, how log units are opened for appending and closed, and how diag::Writer lays out text and
 * numbers in fixed-width fields. Each layout test writes through `captured`, which opens a
 * temporary file on a unit, runs the writes, closes it and compares the file's text exactly.
 */
#include "kelsparse/diag.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>

#include "tests/support/test_matrices.hpp"

using namespace kelsparse;

namespace {

// Runs `write` against a unit opened on a temporary file and returns what reached the file.
template <class Body>
std::string captured(int unit, Body write) {
    const std::string path = test::temp_path("unit");
    int opened = unit;
    // The unit is passed by reference: a successful open leaves it unchanged, a failed one negates
    // it, so the next check catches a failed open.
    open_log_unit(opened, path.c_str());
    EXPECT_EQ(opened, unit);
    write(opened);
    close_log_unit(opened);
    std::string text = test::read_file(path);
    std::remove(path.c_str());
    return text;
}

}  // namespace

TEST(Units, SelectStreamsByPrintLevel) {
    struct Case {
        int icntl1, icntl2, level;
        int errorUnit, diagnosticUnit;
    };
    // Fields are ICNTL(1), ICNTL(2), ICNTL(3) and the expected error and diagnostic units. Level 0
    // or below silences both, level 1 gives errors only, level 2 adds diagnostics, and a unit of 0
    // or below yields 0.
    const Case cases[] = {
        {6, 6, 0, 0, 0}, {6, 6, 1, 6, 0}, {6, 7, 2, 6, 7}, {0, 7, 4, 0, 7}, {-91, -91, 4, 0, 0}, {6, 6, -1, 0, 0},
    };
    for (const Case& c : cases) {
        int icntl[20] = {c.icntl1, c.icntl2, c.level};
        EXPECT_EQ(diag::error_unit(icntl), c.errorUnit);
        EXPECT_EQ(diag::diagnostic_unit(icntl), c.diagnosticUnit);
    }
}

TEST(Units, OpenAppendsAndFailureNegatesTheUnit) {
    const std::string path = test::temp_path("append");
    // Both rounds open the same file, so the second must append after the first line.
    for (int round = 0; round < 2; ++round) {
        int unit = 91;
        open_log_unit(unit, path.c_str());
        ASSERT_EQ(unit, 91);
        diag::Writer(unit).text(" line").integer(round, 3);
        close_log_unit(unit);
    }
    EXPECT_EQ(test::read_file(path), " line  0\n line  1\n");
    std::remove(path.c_str());

    int unit = 91;
    open_log_unit(unit, "/nonexistent-dir/log.out");
    EXPECT_EQ(unit, -91);
    int silent = 0;
    // Unit 0 is not opened and stays 0.
    open_log_unit(silent, path.c_str());
    EXPECT_EQ(silent, 0);
    diag::Writer(-91).text(" nothing");  // a negative unit writes nothing and does not fail
}

TEST(Writer, LaysOutNumbersInFixedFields) {
    const std::string text = captured(92, [](int unit) {
        diag::Writer w(unit);
        // Each integer is right-aligned in a field of 10.
        w.text(" M =").integer(5, 10).text(" N =").integer(-3, 10).end_line();
        // Reals appear in E form, 12 wide with four decimals.
        w.text(" value").real(1234.5).real(-0.00012345).end_line();
        w.text(" count").fixed(12.25, 12, 1).end_line();
        w.text(" unfinished");  // completed by the destructor
    });
    EXPECT_EQ(text,
              " M =         5 N =        -3\n"
              " value  1.2345E+03 -1.2345E-04\n"
              " count        12.2\n"
              " unfinished\n");
}

TEST(Writer, ListsWrapAndPairsAlignUnderTheFirstValue) {
    const int values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const double reals[4] = {1, 2, 3, 4};
    const int rows[4] = {7, 8, 9, 10};
    const std::string text = captured(93, [&](int unit) {
        diag::Writer w(unit);
        // The expected text shows fields 6 wide, ten to a line, with the wrapped line indented by
        // 4.
        w.text(" IP = ").end_line().int_list(values, 12, 6, 10, 4);
        // Each pair is a value 12 wide and a row 5 wide; the wrap aligns under the first value.
        w.text(" Column").integer(3, 5).pairs(reals, rows, 4);
    });
    EXPECT_EQ(text,
              " IP = \n"
              "     1     2     3     4     5     6     7     8     9    10\n"
              "        11    12\n"
              " Column    3  1.0000E+00    7  2.0000E+00    8  3.0000E+00    9\n"
              "              4.0000E+00   10\n");
    EXPECT_EQ(diag::list_limit(3, 11), 10);
    EXPECT_EQ(diag::list_limit(3, 10), 10);
    EXPECT_EQ(diag::list_limit(4, 11), 11);
}

TEST(Writer, LongMessagesReachTheUnitAsWholeLines) {
    const std::string text = captured(94, [](int unit) {
        diag::Writer w(unit);
        // All 2000 lines must arrive whole, and the last one must be intact.
        for (int line = 0; line < 2000; ++line) w.text(" line").integer(line, 6).end_line();
    });
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
    EXPECT_EQ(text.substr(text.size() - 12), " line  1999\n");
}
