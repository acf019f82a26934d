// Numbered formatted output units.
//
// A table from unit number to an open stream. Unit 6 is standard output; a unit opened on a file
// appends to it; a unit number of 0 or less, or a positive unit that is not open, writes nothing.
// Callers hand over whole lines, so a write never leaves a partial line in the stream.
#pragma once

#include <cstddef>
#include <functional>

namespace kelsparse::platform {

constexpr int kStandardOutputUnit = 6;

// Opens `unit` on `path` for appending, creating the file (owner-only) when it does not exist. A
// relative path is taken relative to the directory of the innermost UnitDirectory of this thread,
// or the current directory without one. Returns false (and leaves the unit closed) when the file
// cannot be opened, is not a regular file (a FIFO is never waited for, a symbolic link never
// followed), or the unit is not positive.
bool open_unit_append(int unit, const char* path);

// Binds `unit` to a file that is opened only when something is first written to it: `open` is
// called then, under the unit table's lock, and returns a descriptor open for appending, or -1 (the
// write is lost, as to a unit that is not open). Until then the unit counts as open and costs no
// file operation. close_unit, or another open of the unit, drops a binding that was never opened.
void open_unit_on_first_write(int unit, std::function<int()> open);

// For its lifetime, relative paths of open_unit_append on this thread are taken relative to
// `directory` (a directory descriptor, or AT_FDCWD), which the caller keeps open: a caller that
// keeps its working directory as a descriptor opens units there without changing the process's
// directory.
class UnitDirectory {
public:
    explicit UnitDirectory(int directory);
    ~UnitDirectory();
    UnitDirectory(const UnitDirectory&) = delete;
    UnitDirectory& operator=(const UnitDirectory&) = delete;

private:
    int previous_;
};

// Closes `unit` if it is open on a file; the file stays. Unit 6 is never closed.
void close_unit(int unit);

// Writes `length` bytes to `unit` and flushes them.
void write_unit(int unit, const char* text, std::size_t length);

// True when writes to `unit` reach a stream.
bool unit_is_open(int unit);

}  // namespace kelsparse::platform
