// Maximum transversal: a depth-first search for an augmenting path from each column in turn,
// looking ahead at every column it reaches for a row that is still unmatched.
#include "kelsparse/onebased.hpp"
#include "ks30/ordering.hpp"

namespace kelsparse {

namespace {

constexpr int kPathRoot = -1;   // predecessor of the column a search starts from
constexpr int kExhausted = -1;  // scan counter of a column with no entry left to examine

// The work arrays of one transversal and the pattern they walk.
struct Transversal {
    Vec1<const int> ROWIND, COLSTART, COLCOUNT;
    Vec1<int> ROWMATCH;
    Vec1<int> predecessor;  // column from which the search path entered a column
    Vec1<int> cheapLeft;    // per column: entries left for the cheap assignment, minus one
    Vec1<int> visitedIn;    // per row: the root column of the last search that reached it
    Vec1<int> depthLeft;    // per column: entries left for the depth-first scan, minus one

    // Row at the entry of column j that a scan counter `left` points at.
    int row_at(int j, int left) const { return ROWIND(COLSTART(j) + COLCOUNT(j) - 1 - left); }

    // Looks ahead in column q for a row nobody has matched yet; consumes the entries it examines.
    int cheap_assignment(int q) {
        while (cheapLeft(q) >= 0) {
            const int row = row_at(q, cheapLeft(q));
            --cheapLeft(q);
            if (ROWMATCH(row) == 0) return row;
        }
        cheapLeft(q) = kExhausted;
        return 0;
    }

    // Continues the depth-first scan of column q; returns the first row not yet visited by the
    // search from root j0 (the depth counter then points just past it), or 0.
    int next_unvisited_row(int q, int j0) {
        while (depthLeft(q) >= 0) {
            const int row = row_at(q, depthLeft(q));
            --depthLeft(q);
            if (visitedIn(row) != j0) return row;
        }
        return 0;
    }

    // The row at which the depth scan of column q stopped last.
    int stopped_row(int q) const { return row_at(q, depthLeft(q) + 1); }

    // Searches for an augmenting path from column j0; returns true when j0 was matched.
    bool augment(int j0) {
        int q = j0;
        predecessor(q) = kPathRoot;
        for (;;) {
            const int freeRow = cheap_assignment(q);
            if (freeRow != 0) {
                // Flip the path: each column takes the row at which its scan stopped.
                ROWMATCH(freeRow) = q;
                for (int column = q; predecessor(column) != kPathRoot;) {
                    column = predecessor(column);
                    ROWMATCH(stopped_row(column)) = column;
                }
                return true;
            }
            depthLeft(q) = COLCOUNT(q) - 1;
            // The search will meet the rows of q one after the other, each after a walk into the
            // column matched to the one before: ask for their marks and matches now, all at once.
            for (int k = COLSTART(q); k < COLSTART(q) + COLCOUNT(q); ++k) {
                __builtin_prefetch(&visitedIn(ROWIND(k)));
                __builtin_prefetch(&ROWMATCH(ROWIND(k)));
            }
            int current = q;
            int row = next_unvisited_row(current, j0);
            while (row == 0) {  // backtrack towards the root
                current = predecessor(current);
                if (current == kPathRoot) return false;
                row = next_unvisited_row(current, j0);
            }
            visitedIn(row) = j0;
            q = ROWMATCH(row);  // every row met by a depth scan is matched
            predecessor(q) = current;
        }
    }
};

}  // namespace

void ks30_max_transversal(int N, const int* rowind, int /*NZ*/, const int* colstart, const int* colcount, int* rowmatch,
                          int& NMATCHED, int* work) {
    Vec1<int> WORK(work);
    Transversal search{
        rowind, colstart, colcount, rowmatch, WORK, WORK.from(N + 1), WORK.from(2 * N + 1), WORK.from(3 * N + 1)};
    for (int j = 1; j <= N; ++j) {
        search.cheapLeft(j) = search.COLCOUNT(j) - 1;
        search.visitedIn(j) = 0;
        search.ROWMATCH(j) = 0;
    }
    NMATCHED = 0;
    for (int j0 = 1; j0 <= N; ++j0) {
        if (search.augment(j0)) ++NMATCHED;
    }
    if (NMATCHED == N) return;

    // Complete ROWMATCH to a permutation: unmatched rows take the unmatched columns in order.
    Vec1<int> columnMatched = search.predecessor;
    for (int j = 1; j <= N; ++j) columnMatched(j) = 0;
    for (int i = 1; i <= N; ++i) {
        if (search.ROWMATCH(i) != 0) columnMatched(search.ROWMATCH(i)) = 1;
    }
    int nextColumn = 1;
    for (int i = 1; i <= N; ++i) {
        if (search.ROWMATCH(i) != 0) continue;
        while (columnMatched(nextColumn) != 0) ++nextColumn;
        search.ROWMATCH(i) = nextColumn++;
    }
}

}  // namespace kelsparse
