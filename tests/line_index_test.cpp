#include "ks20/line_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace kelsparse;
using Kind = LineIndex::Kind;

namespace {

// Lines as the active storage holds them: a column file and a row file (entries, 1-based) and the
// start of every line; lines 1..10 of each kind.
struct Files {
    std::vector<int> columnStart = std::vector<int>(10, 1);
    std::vector<int> rowStart = std::vector<int>(10, 1);
    std::vector<int> columnEntries = std::vector<int>(400, 0);
    std::vector<int> rowEntries = std::vector<int>(400, 0);

    LineIndex::Lines lines() const {
        return {{columnStart.data(), rowStart.data()}, {columnEntries.data(), rowEntries.data()}};
    }
    int& start(Kind kind, int line) {
        return (kind == Kind::kColumn ? columnStart : rowStart)[static_cast<std::size_t>(line - 1)];
    }
    int& entry(Kind kind, int position) {
        return (kind == Kind::kColumn ? columnEntries : rowEntries)[static_cast<std::size_t>(position - 1)];
    }
};

// A table over three lent arrays of odd lengths: 5 + 0 + 7 = 12 records of one word.
struct Fixture {
    std::vector<int> first = std::vector<int>(5, -1);
    std::vector<int> third = std::vector<int>(7, -1);
    Files files;
    LineIndex index;

    explicit Fixture(int indexLength) {
        const LineIndex::Part parts[LineIndex::kParts] = {{first.data(), 5}, {}, {third.data(), 7}};
        index.bind(parts, files.lines(), 1000, indexLength);
    }
};

}  // namespace

TEST(LineIndex, OpensLongLinesOnlyWhileThereIsRoom) {
    Fixture f(2);
    EXPECT_FALSE(f.index.can_open(1));  // too short
    EXPECT_TRUE(f.index.can_open(9));   // 12 records, filled to 6/8 at most when a line opens
    EXPECT_FALSE(f.index.can_open(10));
    f.files.start(Kind::kColumn, 7) = 3;
    const int column = f.index.open(Kind::kColumn, 7);
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 9), column);
    EXPECT_EQ(f.index.slot_of(Kind::kRow, 7, 9), LineIndex::kNone);     // rows and columns are apart
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 0), LineIndex::kNone);  // below the keep length
    for (int k = 0; k < 9; ++k) {
        f.files.entry(Kind::kColumn, 3 + k) = 100 + k;
        ASSERT_TRUE(f.index.set(column, 100 + k, k));
    }
    EXPECT_FALSE(f.index.can_open(2));
    // The last entry moves into the first slot, as a removal does: no new record is needed.
    EXPECT_TRUE(f.index.set(column, 108, 0));
    f.files.entry(Kind::kColumn, 3) = 108;
    f.files.entry(Kind::kColumn, 3 + 8) = 200;
    EXPECT_TRUE(f.index.set(column, 200, 8));  // grows to 10 of 12 records (7/8 at most)
    f.files.entry(Kind::kColumn, 3 + 9) = 201;
    EXPECT_FALSE(f.index.set(column, 201, 9));  // the table is too full: the caller drops the line
    EXPECT_EQ(f.index.find(column, 108), 0);
    EXPECT_EQ(f.index.find(column, 200), 8);
    EXPECT_EQ(f.index.find(column, 100), LineIndex::kNone);  // no record stands for it any more
    EXPECT_EQ(f.index.find(column, 201), LineIndex::kNone);
    // The line moves (a compression): the offsets hold at the new start.
    for (int k = 0; k < 9; ++k) f.files.entry(Kind::kColumn, 40 + k) = f.files.entry(Kind::kColumn, 3 + k);
    f.files.start(Kind::kColumn, 7) = 40;
    EXPECT_EQ(f.index.find(column, 104), 4);
    f.index.close(column);
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 9), LineIndex::kNone);
}

TEST(LineIndex, IndexTooLargeToPackOrNoWordsSwitchesItOff) {
    Files files;
    std::vector<int> words(64, 0);
    const LineIndex::Part parts[LineIndex::kParts] = {{words.data(), 64}, {}, {}};
    LineIndex large;
    large.bind(parts, files.lines(), 1 << 30, 2);
    EXPECT_FALSE(large.can_open(2));
    LineIndex none;
    none.bind({{}, {}, {}}, files.lines(), 10, 2);
    EXPECT_FALSE(none.can_open(2));
}

// Random appends, removals (the last entry moving into the freed slot, as the storage does) and
// moves of three lines against the lines themselves: every lookup agrees, also after the backward
// shifts that erasing does across the end of the table and across the lent arrays, and records of
// other lines in a probe run never answer for a line.
TEST(LineIndex, AgreesWithTheLinesUnderRandomUpdates) {
    std::vector<int> a(41, 0), b(0), c(60, 0);
    const LineIndex::Part parts[LineIndex::kParts] = {{a.data(), 41}, {b.data(), 0}, {c.data(), 60}};
    Files files;
    LineIndex index;
    index.bind(parts, files.lines(), 50, 1);
    struct Line {
        Kind kind;
        int number;
        int slot;
        int length;
    };
    files.start(Kind::kColumn, 3) = 1;
    files.start(Kind::kRow, 3) = 1;
    files.start(Kind::kColumn, 9) = 101;
    Line lines[] = {{Kind::kColumn, 3, index.open(Kind::kColumn, 3), 0},
                    {Kind::kRow, 3, index.open(Kind::kRow, 3), 0},
                    {Kind::kColumn, 9, index.open(Kind::kColumn, 9), 0}};
    auto position_of = [&](const Line& line, int value) {
        const int start = files.start(line.kind, line.number);
        for (int k = 0; k < line.length; ++k) {
            if (files.entry(line.kind, start + k) == value) return k;
        }
        return static_cast<int>(LineIndex::kNone);
    };
    std::mt19937 random(12345);
    for (int step = 0; step < 20000; ++step) {
        Line& line = lines[random() % 3];
        const int value = 1 + static_cast<int>(random() % 50);
        const int start = files.start(line.kind, line.number);
        const int at = position_of(line, value);
        const int choice = static_cast<int>(random() % 7);
        if (choice < 3 && at != LineIndex::kNone) {  // remove
            const int last = line.length - 1;
            index.erase(line.slot, value);
            if (at != last) index.set(line.slot, files.entry(line.kind, start + last), at);
            files.entry(line.kind, start + at) = files.entry(line.kind, start + last);
            files.entry(line.kind, start + last) = 0;
            --line.length;
        } else if (choice < 6 && at == LineIndex::kNone) {  // append, unless the table is full
            files.entry(line.kind, start + line.length) = value;
            if (index.set(line.slot, value, line.length)) {
                ++line.length;
            } else {
                files.entry(line.kind, start + line.length) = 0;
            }
        } else if (choice == 6) {  // move the line within its 100 places of the file
            const int base = line.kind == Kind::kColumn && line.number == 9 ? 101 : 1;
            const int moved = base + static_cast<int>(random() % (100 - 50));
            std::vector<int> entries;
            for (int k = 0; k < line.length; ++k) entries.push_back(files.entry(line.kind, start + k));
            for (int k = 0; k < 50; ++k) files.entry(line.kind, base + k + (moved - base)) = 0;
            for (int k = 0; k < line.length; ++k)
                files.entry(line.kind, moved + k) = entries[static_cast<std::size_t>(k)];
            files.start(line.kind, line.number) = moved;
        }
        if (step % 97 == 0) {
            for (const Line& l : lines) {
                for (int i = 1; i <= 50; ++i) ASSERT_EQ(index.find(l.slot, i), position_of(l, i)) << "step " << step;
            }
        }
    }
}
