// Files the server writes by name in its working directory (its log, the process-id file, the
// kernel's message unit): only regular files are written. Whatever else takes such a name (a FIFO,
// a device, a socket) is neither waited for nor written to, so that it can never hold up a call.
#pragma once

#include <sys/types.h>

namespace kelsparse::platform {

// Opens `path` with `flags` (close-on-exec and non-blocking added) when it names a regular file, or
// creates one with O_CREAT and `mode`; -1 when it cannot be opened or is not a regular file.
int open_regular_file(const char* path, int flags, mode_t mode = 0666);

}  // namespace kelsparse::platform
