#include "ks20/active_storage.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kelsparse;

namespace {

// An active storage over owned arrays: columns given as lists of (row, value), laid out from
// position 1 with optional free slots before each column; rows built from the columns.
struct Fixture {
    int m, n, la;
    std::vector<double> a;
    std::vector<int> irn, jcn, iq, ip, collen, rowlen, colhead, colprev, colnext, ifirst, rowprev, rownext;
    ActiveStorage s;

    Fixture(int rows, int columns, int length)
        : m(rows),
          n(columns),
          la(length),
          a(la, -99.0),
          irn(la, -7),
          jcn(la, -7),
          iq(n, 0),
          ip(m, 0),
          collen(n, 0),
          rowlen(m, 0),
          colhead(m, 0),
          colprev(n, 0),
          colnext(n, 0),
          ifirst(n, 0),
          rowprev(m, 0),
          rownext(m, 0) {
        s.M = m;
        s.N = n;
        s.LA = la;
        s.A = a.data();
        s.IRN = irn.data();
        s.JCN = jcn.data();
        s.IQ = iq.data();
        s.IP = ip.data();
        s.COLLEN = collen.data();
        s.ROWLEN = rowlen.data();
        s.COLHEAD = colhead.data();
        s.COLPREV = colprev.data();
        s.COLNEXT = colnext.data();
        s.IFIRST = ifirst.data();
        s.ROWPREV = rowprev.data();
        s.ROWNEXT = rownext.data();
        s.NLIM = n;
    }

    // Lays out column j (1-based) at position `start` with the given rows (values 10*row + j).
    void column(int j, int start, std::vector<int> rows) {
        s.IQ(j) = start;
        s.COLLEN(j) = static_cast<int>(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            s.IRN(start + static_cast<int>(k)) = rows[k];
            s.A(start + static_cast<int>(k)) = 10.0 * rows[k] + j;
        }
        s.colStored += s.COLLEN(j);
    }
    // The column file of the growth tests: col1 at 1..2, free 3..4, col2 at 5..6, col3 at 7, free 8,
    // colFree = 9.
    void three_columns_with_gaps() {
        column(1, 1, {1, 2});
        free_columns(3, 4);
        column(2, 5, {3, 4});
        column(3, 7, {5});
        free_columns(8, 8);
        s.colFree = 9;
    }
    // Marks positions first..last of the column file free.
    void free_columns(int first, int last) {
        for (int k = first; k <= last; ++k) s.IRN(k) = 0;
    }
    void row(int i, int start, std::vector<int> columns) {
        s.IP(i) = start;
        s.ROWLEN(i) = static_cast<int>(columns.size());
        for (std::size_t k = 0; k < columns.size(); ++k) s.JCN(start + static_cast<int>(k)) = columns[k];
        s.rowStored += s.ROWLEN(i);
    }
    std::vector<int> rows_of(int j) const {
        return std::vector<int>(irn.begin() + (iq[j - 1] - 1), irn.begin() + (iq[j - 1] - 1 + collen[j - 1]));
    }
    std::vector<double> values_of(int j) const {
        return std::vector<double>(a.begin() + (iq[j - 1] - 1), a.begin() + (iq[j - 1] - 1 + collen[j - 1]));
    }
    std::vector<int> columns_of(int i) const {
        return std::vector<int>(jcn.begin() + (ip[i - 1] - 1), jcn.begin() + (ip[i - 1] - 1 + rowlen[i - 1]));
    }
};

}  // namespace

TEST(Compress, KeepsOrderReclaimsSlotsAndParksEmptyLists) {
    Fixture f(4, 4, 16);
    // Column file: [free] col3 (rows 4,1) [free free] col1 (rows 2,3,1) [free] ; col2 empty but its old
    // pointer equals the start of column 1; column 4 placed.
    f.free_columns(1, 1);
    f.column(3, 2, {4, 1});
    f.free_columns(4, 5);
    f.column(1, 6, {2, 3, 1});
    f.free_columns(9, 9);
    f.s.IQ(2) = 6;
    f.s.COLLEN(2) = 0;
    f.s.IQ(4) = -1;
    int free = 10;
    ks20_compress(f.s.A, f.s.IRN, f.s.IQ, f.s.COLLEN, 4, free, true);
    EXPECT_EQ(free, 6);
    EXPECT_EQ(f.s.IQ(3), 1);
    EXPECT_EQ(f.s.IQ(1), 3);
    EXPECT_EQ(f.s.IQ(2), 6);   // no entries: points at the free end
    EXPECT_EQ(f.s.IQ(4), -1);  // placed: untouched
    EXPECT_EQ(f.rows_of(3), (std::vector<int>{4, 1}));
    EXPECT_EQ(f.rows_of(1), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(f.values_of(1), (std::vector<double>{21, 31, 11}));
    EXPECT_EQ(f.values_of(3), (std::vector<double>{43, 13}));
}

TEST(Compress, RowFileMovesIndicesOnly) {
    Fixture f(3, 3, 10);
    f.row(2, 1, {3, 1});
    f.jcn[2] = 0;
    f.row(1, 4, {2});
    f.s.IP(3) = -2;  // pivotal
    int free = 5;
    ks20_compress(Vec1<double>(), f.s.JCN, f.s.IP, f.s.ROWLEN, 3, free, false);
    EXPECT_EQ(free, 4);
    EXPECT_EQ(f.columns_of(2), (std::vector<int>{3, 1}));
    EXPECT_EQ(f.columns_of(1), (std::vector<int>{2}));
    EXPECT_EQ(f.s.IP(3), -2);
}

TEST(ColumnGrowth, InPlaceShiftDownMoveToEndOrCompress) {
    struct Case {
        const char* name;
        int room;
        int expectedStart;  // IQ(2) afterwards
        int expectedColFree;
        int expectedCompressions;
    };
    const Case cases[] = {
        {"two slots before: shift down", 2, 3, 9, 0},
        {"three slots: move to the end", 3, 9, 14, 0},
    };
    for (const Case& c : cases) {
        Fixture f(8, 3, 14);
        f.three_columns_with_gaps();
        ASSERT_TRUE(f.s.make_room_in_column(2, c.room)) << c.name;
        EXPECT_EQ(f.s.IQ(2), c.expectedStart) << c.name;
        EXPECT_EQ(f.s.colFree, c.expectedColFree) << c.name;
        EXPECT_EQ(f.s.compressions, c.expectedCompressions) << c.name;
        EXPECT_EQ(f.rows_of(2), (std::vector<int>{3, 4})) << c.name;
        for (int k = 0; k < c.room; ++k) EXPECT_EQ(f.s.IRN(f.s.IQ(2) + 2 + k), 0) << c.name;
    }
}

TEST(ColumnGrowth, LastColumnGrowsIntoTheEndThenOpensRoomInPlaceWhenNoCopyFits) {
    Fixture f(8, 3, 9);
    f.column(1, 1, {1, 2});
    f.free_columns(3, 4);
    f.column(2, 5, {3});
    f.column(3, 6, {5, 6});
    f.s.colFree = 8;
    ASSERT_TRUE(f.s.make_room_in_column(3, 2));  // last column: grows into 8..9
    EXPECT_EQ(f.s.IQ(3), 6);
    EXPECT_EQ(f.s.colFree, 10);
    f.s.append_to_column(3, 7, 1.5);
    f.s.append_to_column(3, 8, 2.5);

    // One more for column 3: the file ends at 9, the slot before it is taken, a second copy of the
    // column does not fit even after compression, but its entries do.
    ASSERT_TRUE(f.s.make_room_in_column(3, 1));
    EXPECT_EQ(f.s.compressions, 1);
    EXPECT_EQ(f.s.IQ(1), 1);
    EXPECT_EQ(f.s.IQ(2), 3);
    EXPECT_EQ(f.s.IQ(3), 4);
    f.s.append_to_column(3, 4, 3.5);
    EXPECT_EQ(f.rows_of(3), (std::vector<int>{5, 6, 7, 8, 4}));
    EXPECT_EQ(f.values_of(3), (std::vector<double>{53, 63, 1.5, 2.5, 3.5}));
    EXPECT_EQ(f.s.largestDemand, 8);
}

TEST(ColumnGrowth, CompressesThenFailsOnlyWhenTheEntriesCannotFit) {
    // LA = 8: col1 1..3, free 4, col2 5..6, col3 7; colFree 8; seven slots hold 6 entries.
    struct Case {
        int room;
        bool fits;
        int expectedDemand;
    };
    const Case cases[] = {{1, true, 7}, {2, true, 8}, {3, false, 9}};
    for (const Case& c : cases) {
        Fixture f(9, 3, 8);
        f.column(1, 1, {1, 2, 3});
        f.free_columns(4, 4);
        f.column(2, 5, {4, 5});
        f.column(3, 7, {6});
        f.s.colFree = 8;
        EXPECT_EQ(f.s.make_room_in_column(1, c.room), c.fits) << c.room;
        EXPECT_EQ(f.s.largestDemand, c.expectedDemand) << c.room;
        if (!c.fits) continue;
        for (int k = 0; k < c.room; ++k) f.s.append_to_column(1, 7 + k, 1.0 + k);
        EXPECT_EQ(f.rows_of(2), (std::vector<int>{4, 5})) << c.room;
        EXPECT_EQ(f.rows_of(3), (std::vector<int>{6})) << c.room;
        std::vector<int> expected{1, 2, 3};
        for (int k = 0; k < c.room; ++k) expected.push_back(7 + k);
        EXPECT_EQ(f.rows_of(1), expected) << c.room;
    }
}

TEST(RowGrowth, AppendRules) {
    struct Case {
        const char* name;
        int row;
        int expectedStart;
        int expectedRowFree;
    };
    // Row file of 8: row1 at 1..2, free 3, row2 at 4..5, row3 at 6; rowFree 7.
    const Case cases[] = {
        {"free slot after the row", 1, 1, 7},
        {"last row extends the file by one without moving", 3, 6, 8},
        {"free slot before: shift down by one", 2, 3, 7},
    };
    for (const Case& c : cases) {
        Fixture f(3, 9, 8);
        f.row(1, 1, {4, 5});
        f.jcn[2] = 0;
        f.row(2, 4, {6, 7});
        f.row(3, 6, {8});
        f.s.rowFree = 7;
        std::vector<int> expected = f.columns_of(c.row);
        expected.push_back(9);
        ASSERT_TRUE(f.s.append_to_row(c.row, 9)) << c.name;
        EXPECT_EQ(f.s.IP(c.row), c.expectedStart) << c.name;
        EXPECT_EQ(f.s.rowFree, c.expectedRowFree) << c.name;
        EXPECT_EQ(f.s.compressions, 0) << c.name;
        EXPECT_EQ(f.columns_of(c.row), expected) << c.name;
    }
}

TEST(RowGrowth, CompressesWhenShortAndFailsOnlyWhenTheEntriesCannotFit) {
    Fixture f(3, 9, 7);
    f.row(1, 1, {4, 5});
    f.row(2, 3, {6});
    f.jcn[3] = 0;
    f.row(3, 5, {7, 8});
    f.s.rowFree = 7;
    ASSERT_TRUE(f.s.append_to_row(1, 9));
    EXPECT_EQ(f.s.compressions, 1);
    EXPECT_EQ(f.columns_of(1), (std::vector<int>{4, 5, 9}));
    EXPECT_EQ(f.columns_of(2), (std::vector<int>{6}));
    EXPECT_EQ(f.columns_of(3), (std::vector<int>{7, 8}));
    ASSERT_TRUE(f.s.append_to_row(2, 1));  // the file is full after this one
    EXPECT_EQ(f.columns_of(2), (std::vector<int>{6, 1}));
    EXPECT_EQ(f.columns_of(3), (std::vector<int>{7, 8}));
    EXPECT_FALSE(f.s.append_to_row(3, 2));
    EXPECT_EQ(f.s.largestDemand, 8);
}

// A long line that has to move goes to the end of its file with room to grow as long again, so
// that the next fill-ins land in place, while the file stays at most half full with that room;
// otherwise the usual rules hold.
TEST(LongLineGrowth, MovesToTheEndWithRoomWhenTheFileHasIt) {
    struct Case {
        int la;
        int startAfterFirst, freeAfterFirst;  // IQ/IP and colFree/rowFree after the first growth
        int startAfterSecond;
    };
    // Column 2 (two entries) wants 2 more.
    const Case columnCases[] = {{18, 9, 15, 9}, {17, 3, 9, 9}};
    for (const Case& c : columnCases) {
        Fixture f(8, 3, c.la);
        f.s.longLines.roomLength = 2;
        f.three_columns_with_gaps();
        ASSERT_TRUE(f.s.make_room_in_column(2, 2)) << c.la;
        EXPECT_EQ(f.s.IQ(2), c.startAfterFirst) << c.la;
        EXPECT_EQ(f.s.colFree, c.freeAfterFirst) << c.la;
        f.s.append_to_column(2, 6, 1.0);
        f.s.append_to_column(2, 7, 2.0);
        ASSERT_TRUE(f.s.make_room_in_column(2, 1)) << c.la;
        EXPECT_EQ(f.s.IQ(2), c.startAfterSecond) << c.la;
        f.s.append_to_column(2, 8, 3.0);
        EXPECT_EQ(f.rows_of(2), (std::vector<int>{3, 4, 6, 7, 8})) << c.la;
        EXPECT_EQ(f.rows_of(3), (std::vector<int>{5})) << c.la;
        EXPECT_EQ(f.s.compressions, 0) << c.la;
    }
    // Row file as in AppendRules; row 2 (two entries) gets two more.
    const Case rowCases[] = {{16, 7, 12, 7}, {15, 3, 7, 7}};
    for (const Case& c : rowCases) {
        Fixture f(3, 9, c.la);
        f.s.longLines.roomLength = 2;
        f.row(1, 1, {4, 5});
        f.jcn[2] = 0;
        f.row(2, 4, {6, 7});
        f.row(3, 6, {8});
        f.s.rowFree = 7;
        ASSERT_TRUE(f.s.append_to_row(2, 9)) << c.la;
        EXPECT_EQ(f.s.IP(2), c.startAfterFirst) << c.la;
        EXPECT_EQ(f.s.rowFree, c.freeAfterFirst) << c.la;
        ASSERT_TRUE(f.s.append_to_row(2, 1)) << c.la;
        EXPECT_EQ(f.s.IP(2), c.startAfterSecond) << c.la;
        EXPECT_EQ(f.columns_of(2), (std::vector<int>{6, 7, 9, 1})) << c.la;
        EXPECT_EQ(f.columns_of(3), (std::vector<int>{8})) << c.la;
    }
}

TEST(Removal, LastEntryFillsTheSlotAndDroppingCompacts) {
    Fixture f(4, 2, 12);
    f.column(1, 1, {1, 2, 3, 4});
    f.row(1, 5, {2, 1});
    f.row(2, 7, {1});
    f.row(3, 8, {1, 2});
    f.row(4, 10, {1});
    f.s.remove_from_column(1, f.s.find_in_column(1, 2));
    EXPECT_EQ(f.rows_of(1), (std::vector<int>{1, 4, 3}));
    f.s.remove_from_row(1, 2);
    EXPECT_EQ(f.columns_of(1), (std::vector<int>{1}));

    f.s.A(1) = 0.5;  // the entries in rows 1 and 3 become small
    f.s.A(3) = -0.25;
    EXPECT_EQ(f.s.compact_column(1, 1.0), 2);
    EXPECT_EQ(f.rows_of(1), (std::vector<int>{4}));
    EXPECT_EQ(f.s.ROWLEN(1), 0);
    EXPECT_EQ(f.columns_of(3), (std::vector<int>{2}));
    EXPECT_EQ(f.s.IRN(2), 0);
    EXPECT_EQ(f.s.IRN(3), 0);
}

TEST(Placing, HeldBackColumnsTakeTrailingPositionsUntilTheOthersArePlaced) {
    Fixture f(1, 5, 4);
    f.s.NLIM = 3;  // columns 4 and 5 held back
    f.s.place_column(5);
    EXPECT_EQ(f.s.IQ(5), -4);
    f.s.place_column(1);
    f.s.place_column(2);
    EXPECT_EQ(f.s.IQ(1), -1);
    EXPECT_EQ(f.s.IQ(2), -2);
    f.s.place_column(3);  // the last leading column: the late one is jumped over
    EXPECT_EQ(f.s.IQ(3), -3);
    EXPECT_EQ(f.s.NLIM, 5);
    EXPECT_EQ(f.s.placed, 4);
    f.s.place_column(4);
    EXPECT_EQ(f.s.IQ(4), -5);
}
