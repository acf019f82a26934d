// The process entry of KelSparseExe: initialise the component runtime and the server module, scan
// the command line, register or unregister (with the message box), or else serve; then terminate
// the module and the runtime.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com.hpp"

namespace kelsparse::host {

// The message box text for a result: its system message text, at most this many bytes.
constexpr std::size_t kMessageTextLimit = 120;

// Runs the process for `commandLine` (the whole line, program path included); returns the exit status.
int process_entry(std::string_view commandLine);

// The exit status of a result code. A Linux exit status has 8 bits, so a code cannot be returned
// whole: a success code gives 0; a failure code gives its low byte, or 1 when that byte is 0 (so a
// failure never reads as success). The message box shown for every failure names it in full.
int exit_status(HRESULT result);

}  // namespace kelsparse::host
