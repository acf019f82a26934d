// Message streams and diagnostic printing shared by both kernel families.
//
// A routine chooses its streams from its controls: ICNTL(1) is the error unit (used when the print
// level ICNTL(3) is at least 1), ICNTL(2) the warning and diagnostic unit (print level at least 2).
// A unit of 0 or less writes nothing. Each message is built in a fixed buffer inside a Writer and
// handed to the unit as whole lines; nothing is allocated.
#pragma once

#include <cstddef>

namespace kelsparse {

// Opens `unit` on `fileName` for appending. When the open fails the unit number is replaced by its
// negative; a unit of 0 or less is left alone.
void open_log_unit(int& unit, const char* fileName);

// Closes `unit` when it is greater than 0; the file stays.
void close_log_unit(int unit);

namespace diag {

// Print levels of ICNTL(3).
constexpr int kLevelErrors = 1;
constexpr int kLevelWarnings = 2;
constexpr int kLevelSummary = 3;
constexpr int kLevelFull = 4;

// Field widths shared by the message layouts.
constexpr int kIntListWidth = 6;   // integer lists in dumps
constexpr int kIntListPerLine = 10;
constexpr int kRealWidth = 12;     // real values: one digit before the point, 4 after
constexpr int kRealDecimals = 4;
constexpr int kRealsPerLine = 5;
constexpr int kPairIndexWidth = 5;  // (value, index) pairs: value 12, index 5, three a line
constexpr int kPairsPerLine = 3;
constexpr int kAbbreviatedList = 10;  // lists are cut to this length at print level 3

// The error unit: ICNTL(1) when ICNTL(3) >= 1 and ICNTL(1) > 0, else 0. `icntl` points at ICNTL(1).
int error_unit(const int* icntl);
// The warning and diagnostic unit: ICNTL(2) when ICNTL(3) >= 2 and ICNTL(2) > 0, else 0.
int diagnostic_unit(const int* icntl);
// The warning and diagnostic unit when the print level is at least `level`, else 0.
int diagnostic_unit(const int* icntl, int level);

// Builds one message of whole lines and writes it to its unit when destroyed (or on flush).
// An inactive writer (unit <= 0) formats nothing.
class Writer {
public:
    explicit Writer(int unit);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool active() const { return unit_ > 0; }

    Writer& text(const char* literal);
    // Integer right-aligned in `width` characters (wider when it does not fit).
    Writer& integer(long long value, int width);
    // Real in scientific notation, one digit before the point: width 12, 4 decimals by default.
    Writer& real(double value, int width = kRealWidth, int decimals = kRealDecimals);
    // Real in fixed notation.
    Writer& fixed(double value, int width, int decimals);
    // Blanks up to (not including) 1-based column `column` of the current line.
    Writer& pad_to(int column);
    Writer& end_line();
    // Ends the current line unless it is empty.
    Writer& finish_line();

    // A list of integers `width` wide, `perLine` a line; continuation lines start with `indent`.
    // The first value follows the current text on the same line.
    Writer& int_list(const int* values, int count, int width = kIntListWidth, int perLine = kIntListPerLine,
                     int indent = 0);
    // A list of reals, `perLine` a line, each `width` wide in scientific notation.
    Writer& real_list(const double* values, int count, int perLine = kRealsPerLine, int indent = 0,
                      int width = kRealWidth, int decimals = kRealDecimals);
    // (value, index) pairs, three a line; continuation lines are aligned at the column where the
    // first pair starts.
    Writer& pairs(const double* values, const int* indices, int count, int perLine = kPairsPerLine,
                  int indexWidth = kPairIndexWidth);

    // Hands every complete line to the unit.
    void flush();

private:
    void put(const char* chars, std::size_t length);
    int column() const { return static_cast<int>(length_ - lineStart_); }

    static constexpr std::size_t kCapacity = 8192;
    int unit_;
    std::size_t length_ = 0;
    std::size_t lineStart_ = 0;  // offset of the current line in the buffer
    char buffer_[kCapacity];
};

// A list limit for dumps: the whole count at print level 4 or more, at most 10 at level 3.
int list_limit(int printLevel, int count);

}  // namespace diag
}  // namespace kelsparse
