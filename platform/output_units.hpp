// Numbered formatted output units.
//
// A table from unit number to an open stream. Unit 6 is standard output; a unit opened on a file
// appends to it; a unit number of 0 or less, or a positive unit that is not open, writes nothing.
// Callers hand over whole lines, so a write never leaves a partial line in the stream.
#pragma once

#include <cstddef>

namespace kelsparse::platform {

constexpr int kStandardOutputUnit = 6;

// Opens `unit` on `path` for appending, creating the file when it does not exist.
// Returns false (and leaves the unit closed) when the file cannot be opened, is not a regular file
// (a FIFO is never waited for), or the unit is not positive.
bool open_unit_append(int unit, const char* path);

// Closes `unit` if it is open on a file; the file stays. Unit 6 is never closed.
void close_unit(int unit);

// Writes `length` bytes to `unit` and flushes them.
void write_unit(int unit, const char* text, std::size_t length);

// True when writes to `unit` reach a stream.
bool unit_is_open(int unit);

}  // namespace kelsparse::platform
