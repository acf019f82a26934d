#include "ks20/line_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace kelsparse;
using Kind = LineIndex::Kind;

namespace {

// A table over three lent arrays of odd lengths (2 + 0 + 3 = 5 records after the spare words).
struct Fixture {
    std::vector<int> first = std::vector<int>(5, -1);
    std::vector<int> third = std::vector<int>(7, -1);
    LineIndex index;

    explicit Fixture(int indexLength) {
        const LineIndex::Part parts[LineIndex::kParts] = {{first.data(), 5}, {}, {third.data(), 7}};
        index.bind(parts, 1000, indexLength);
    }
};

}  // namespace

TEST(LineIndex, OpensLongLinesOnlyWhileThereIsRoom) {
    Fixture f(2);
    EXPECT_FALSE(f.index.can_open(1));  // too short
    EXPECT_TRUE(f.index.can_open(3));   // 5 records, filled to 5/8 at most when a line opens
    EXPECT_FALSE(f.index.can_open(4));
    const int column = f.index.open(Kind::kColumn, 7);
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 3), column);
    EXPECT_EQ(f.index.slot_of(Kind::kRow, 7, 3), LineIndex::kNone);     // rows and columns are apart
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 0), LineIndex::kNone);  // below the keep length
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(f.index.set(column, 100 + k, k));
    EXPECT_FALSE(f.index.can_open(2));
    EXPECT_TRUE(f.index.set(column, 100, 9));   // moving a recorded entry needs no record
    EXPECT_TRUE(f.index.set(column, 200, 3));   // grows to 4 of 5 records (7/8 at most)
    EXPECT_FALSE(f.index.set(column, 201, 4));  // the table is too full: the caller drops the line
    EXPECT_EQ(f.index.find(column, 100), 9);
    EXPECT_EQ(f.index.find(column, 201), LineIndex::kNone);
    f.index.close(column);
    EXPECT_EQ(f.index.slot_of(Kind::kColumn, 7, 3), LineIndex::kNone);
}

TEST(LineIndex, IndexTooLargeToPackOrNoWordsSwitchesItOff) {
    std::vector<int> words(64, 0);
    const LineIndex::Part parts[LineIndex::kParts] = {{words.data(), 64}, {}, {}};
    LineIndex large;
    large.bind(parts, 1 << 30, 2);
    EXPECT_FALSE(large.can_open(2));
    LineIndex none;
    none.bind({{}, {}, {}}, 10, 2);
    EXPECT_FALSE(none.can_open(2));
}

// Random sets and erases on several lines against a map: every lookup agrees, also after the
// backward shifts that erasing does across the end of the table and across the lent arrays.
TEST(LineIndex, AgreesWithAMapUnderRandomUpdates) {
    std::vector<int> a(41, 0), b(0), c(60, 0);
    const LineIndex::Part parts[LineIndex::kParts] = {{a.data(), 41}, {b.data(), 0}, {c.data(), 60}};
    LineIndex index;
    index.bind(parts, 50, 1);
    const int slots[] = {index.open(Kind::kColumn, 3), index.open(Kind::kRow, 3), index.open(Kind::kColumn, 9)};
    std::map<std::pair<int, int>, int> model;
    std::mt19937 random(12345);
    for (int step = 0; step < 20000; ++step) {
        const int slot = slots[random() % 3];
        const int line = 1 + static_cast<int>(random() % 50);
        if (random() % 3 == 0) {
            index.erase(slot, line);
            model.erase({slot, line});
        } else if (index.set(slot, line, step)) {
            model[{slot, line}] = step;
        } else {
            ASSERT_EQ(model.count({slot, line}), 0u) << "a recorded entry can always move";
        }
        if (step % 97 == 0) {
            for (int s : slots) {
                for (int i = 1; i <= 50; ++i) {
                    const auto found = model.find({s, i});
                    ASSERT_EQ(index.find(s, i), found == model.end() ? LineIndex::kNone : found->second)
                        << "step " << step;
                }
            }
        }
    }
}
