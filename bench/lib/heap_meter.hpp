// Heap memory in use by the whole process, counted by the benchmark's own malloc family, which
// forwards to the C library's allocator: every solver (ours through the adapters' arrays, the peers'
// own allocations) allocates through it. The resident size of the process would not do: the
// allocator keeps freed memory, so a solver that runs after another reuses it without growing.
// Not counted: memory a library maps itself (OpenBLAS's buffers), thread stacks, code.
#pragma once

#include <cstdint>
#include <optional>

namespace kelsparse::bench {

// Bytes in use now; nothing when the meter is not built in (sanitizer builds have their own
// allocator).
std::optional<std::int64_t> heap_in_use();
// The highest number of bytes in use since the last reset; reset_heap_peak starts it at the present.
std::optional<std::int64_t> heap_peak();
void reset_heap_peak();

}  // namespace kelsparse::bench
