// Fixed-buffer message formatting for the kernel's numbered units.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kelsparse/diag.hpp"
#include "kelsparse/onebased.hpp"
#include "platform/output_units.hpp"

namespace kelsparse::diag {

// ICNTL(1) is used only when the print level ICNTL(3) reaches kLevelErrors and the unit is
// positive; 0 means no output.
int error_unit(const int* icntl) {
    Vec1<const int> ICNTL(icntl);
    return (ICNTL(3) >= kLevelErrors && ICNTL(1) > 0) ? ICNTL(1) : 0;
}

int diagnostic_unit(const int* icntl) { return diagnostic_unit(icntl, kLevelWarnings); }

// A message of `level` goes to ICNTL(2) only when ICNTL(3) is at least that level and at least
// kLevelWarnings.
int diagnostic_unit(const int* icntl, int level) {
    Vec1<const int> ICNTL(icntl);
    return (ICNTL(3) >= level && ICNTL(3) >= kLevelWarnings && ICNTL(2) > 0) ? ICNTL(2) : 0;
}

int list_limit(int printLevel, int count) {
    return printLevel >= kLevelFull ? count : std::min(count, kAbbreviatedList);
}

Writer::Writer(int unit) : unit_(unit) {}

Writer::~Writer() {
    if (!active()) return;
    finish_line();
    flush();
}

// Writes only completed lines, up to lineStart_, then moves the unfinished line to the front of
// the buffer.
void Writer::flush() {
    if (!active() || lineStart_ == 0) return;
    platform::write_unit(unit_, buffer_, lineStart_);
    std::memmove(buffer_, buffer_ + lineStart_, length_ - lineStart_);
    length_ -= lineStart_;
    lineStart_ = 0;
}

void Writer::put(const char* chars, std::size_t length) {
    if (!active()) return;
    if (length_ + length > kCapacity) flush();  // hand over the complete lines first
    // After the flush the buffer holds only the current partial line. If that line plus the new
    // text still does not fit, the partial line is written as it is and the text is cut to
    // kCapacity characters.
    if (length_ + length > kCapacity) {          // one line longer than the buffer: write it as it is
        platform::write_unit(unit_, buffer_, length_);
        length_ = lineStart_ = 0;
        length = std::min(length, kCapacity);
    }
    std::memcpy(buffer_ + length_, chars, length);
    length_ += length;
}

Writer& Writer::text(const char* literal) {
    if (active()) put(literal, std::strlen(literal));
    return *this;
}

Writer& Writer::integer(long long value, int width) {
    if (!active()) return *this;
    char field[64];
    int n = std::snprintf(field, sizeof field, "%*lld", width, value);
    put(field, static_cast<std::size_t>(n));
    return *this;
}

Writer& Writer::real(double value, int width, int decimals) {
    if (!active()) return *this;
    char field[64];
    int n = std::snprintf(field, sizeof field, "%*.*E", width, decimals, value);
    put(field, static_cast<std::size_t>(n));
    return *this;
}

Writer& Writer::fixed(double value, int width, int decimals) {
    if (!active()) return *this;
    char field[400];
    int n = std::snprintf(field, sizeof field, "%*.*f", width, decimals, value);
    // snprintf returns the length it wanted, which for %f of a large value can exceed the field,
    // so the count is clamped to what was stored.
    put(field, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof field) - 1)));
    return *this;
}

// column1 counts from 1, so pad_to(11) adds spaces until column() is 10.
Writer& Writer::pad_to(int column1) {
    while (active() && this->column() < column1 - 1) put(" ", 1);
    return *this;
}

Writer& Writer::end_line() {
    if (!active()) return *this;
    put("\n", 1);
    // Marks everything up to here as complete lines that flush may write.
    lineStart_ = length_;
    return *this;
}

Writer& Writer::finish_line() {
    if (active() && column() > 0) end_line();
    return *this;
}

Writer& Writer::int_list(const int* values, int count, int width, int perLine, int indent) {
    if (!active()) return *this;
    for (int k = 0; k < count; ++k) {
        // Every perLine values start a new line, padded so that values begin at column indent + 1.
        if (k > 0 && k % perLine == 0) end_line().pad_to(indent + 1);
        integer(values[k], width);
    }
    return end_line();
}

Writer& Writer::real_list(const double* values, int count, int perLine, int indent, int width, int decimals) {
    if (!active()) return *this;
    for (int k = 0; k < count; ++k) {
        if (k > 0 && k % perLine == 0) end_line().pad_to(indent + 1);
        real(values[k], width, decimals);
    }
    return end_line();
}

Writer& Writer::pairs(const double* values, const int* indices, int count, int perLine, int indexWidth) {
    if (!active()) return *this;
    // Continuation lines align with the column where the first pair began.
    const int alignColumn = column() + 1;
    for (int k = 0; k < count; ++k) {
        if (k > 0 && k % perLine == 0) end_line().pad_to(alignColumn);
        real(values[k]).integer(indices[k], indexWidth);
    }
    return end_line();
}

}  // namespace kelsparse::diag
