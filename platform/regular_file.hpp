// Files the server writes by name in its working directory (its log, the process-id file, the
// kernel's message unit): only regular files are written. Whatever else takes such a name (a FIFO,
// a device, a socket, a symbolic link) is neither waited for, followed nor written to, so that it
// can never hold up a call or send a line into some other file.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace kelsparse::platform {

// What such a file is created with: readable and writable by its owner only.
constexpr mode_t kPrivateFileMode = 0600;

// Opens `name`, relative to the directory `directory` (a descriptor, or AT_FDCWD), with `flags`
// (close-on-exec, non-blocking and no-follow added) when it names a regular file, or creates one
// with O_CREAT and `mode`; -1 when it cannot be opened, is a symbolic link or is not a regular file.
int open_regular_file_at(int directory, const char* name, int flags, mode_t mode = kPrivateFileMode);

// The same relative to the current directory.
inline int open_regular_file(const char* path, int flags, mode_t mode = kPrivateFileMode) {
    return open_regular_file_at(AT_FDCWD, path, flags, mode);
}

// Opens `path` (relative to `directory`, or AT_FDCWD) as a directory handle (O_PATH, close-on-exec),
// following symbolic links as a change of directory would; -1 when it is no directory.
int open_directory_at(int directory, const char* path);

}  // namespace kelsparse::platform
