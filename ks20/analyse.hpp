// Internal steps of the sparse analysis KS20AD, shared by ks20/analyse*.cpp.
//
// Markers kept in the caller's arrays while the analysis runs:
//   IQ(j) < 0   column j is placed; -IQ(j) is its position
//   IP(i) < 0   row i was pivotal (-IP(i) is its step) or is empty (-IP(i) is its position from the end)
//   IW(i)       0 between steps; during a step, offset of row i's entry in the pivot column
#pragma once

#include <cstdint>

#include "kelsparse/onebased.hpp"
#include "ks20/active_storage.hpp"

namespace kelsparse {

// Statuses of KS20AD in INFO(1).
constexpr int kKs20adBadOrder = -1;        // M < 1 or N < 1
constexpr int kKs20adNoEntries = -2;       // NE < 1
constexpr int kKs20adShortLA = -3;         // LA too small
constexpr int kKs20adDuplicate = -4;       // two entries in one position
constexpr int kKs20adBadSequence = -5;     // fault in the column sequence IFIRST
constexpr int kKs20adBadSearchLimit = -6;  // ICNTL(7) = 2 needs ICNTL(4) = 1
constexpr int kKs20adBadIndex = -7;        // column start or row index out of range
constexpr int kKs20adRankDeficient = 1;    // warning: estimated rank below min(M, N)
constexpr int kKs20adNoPivot = 2;          // warning: full processing started for want of a pivot

// Pivoting modes of ICNTL(7).
constexpr int kModeDiagonal = 1;
constexpr int kModeGiven = 2;

// A pivot chosen for one step: column 0 means none was found; row 0 a zero column (no pivot).
struct PivotChoice {
    int column = 0;
    int row = 0;
    double cost = 0.0;
};

// How a step of the main loop ended.
enum class StepOutcome { kNext, kError };

struct Analysis {
    // Arguments.
    int M = 0;
    int N = 0;
    int NE = 0;
    int LA = 0;
    Vec1<const double> CNTL;
    Vec1<const int> ICNTL;
    Vec1<int> IW;
    Vec1<int> INFO;
    Vec1<double> RINFO;
    ActiveStorage store;

    // Controls in force.
    double u = 0.0;              // threshold, clamped to [0, 1]
    double dropTolerance = 0.0;  // CNTL(3); dropping only when positive
    double zeroTolerance = 0.0;  // CNTL(4)
    int LIMIT = 0;               // columns searched before the best pivot is taken
    int mode = 0;                // ICNTL(7)
    bool rowSearch = false;      // ICNTL(4) <= 0: rows are searched too and row lists exist

    // Counters.
    int npiv = 0;                  // sparse pivots so far
    int emptyRows = 0;             // rows that are or became empty
    int nz = 0;                    // entries of the active submatrix
    std::int64_t factorCount = 0;  // entries the factors will hold
    int droppedZero = 0;           // entries of columns eliminated as zero while dropping
    int minCount = 1;              // smallest entry count worth searching

    int rows() const { return M - npiv; }
    int cols() const { return N - store.placed; }
    bool dropping() const { return dropTolerance > 0.0; }
};

// KS20AD with a chosen policy for long lines. The policy changes the cost of the analysis and,
// through the room given to long lines, where lines stand in the files and so how often they are
// compressed (INFO(2)); never the pivot sequence, the storage demand or any other result. KS20AD
// runs it with the default policy.
void ks20_analyse(const LongLinePolicy& policy, int M, int N, int NE, int LA, double* A, int* IRN, int* JCN, int* IQ,
                  const double* CNTL, const int* ICNTL, int* IP, int& NP, int* COLHEAD, int* ROWLEN, int* ROWPREV,
                  int* ROWNEXT, int* IW, int* IFIRST, int* COLLEN, int* COLPREV, int* COLNEXT, int* INFO,
                  double* RINFO);

// Steps of the analysis, in the order they run.
bool ks20_analyse_start(Analysis& an, const int* IFIRST);  // checks, entry dump, dropping; false on error
bool ks20_analyse_build_lists(Analysis& an);               // row file, duplicates, count lists, empty lines
bool ks20_analyse_density_switch(const Analysis& an);      // true when full processing starts
PivotChoice ks20_analyse_given_pivot(Analysis& an, Vec1<const int> IFIRST, int step);  // mode 2
PivotChoice ks20_analyse_markowitz_search(Analysis& an);
StepOutcome ks20_analyse_eliminate(Analysis& an, const PivotChoice& pivot);
void ks20_analyse_finish(Analysis& an, int& NP);
void ks20_analyse_fail_short_storage(Analysis& an);  // status -3 during elimination

// Messages.
void ks20_analyse_error(const Analysis& an, int status, int first = 0, int second = 0);
void ks20_analyse_error_column_start(const Analysis& an, int j);  // status -7 for IQ(j)
void ks20_analyse_warn_no_pivot(const Analysis& an);
void ks20_analyse_print_entry(const Analysis& an, Vec1<const int> IP, Vec1<const int> IFIRST);
void ks20_analyse_print_exit(const Analysis& an, int NP, Vec1<const int> IP);

}  // namespace kelsparse
