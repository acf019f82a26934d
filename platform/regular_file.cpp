#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelsparse::platform {

int open_regular_file_at(int directory, const char* name, int flags, mode_t mode) {
    // Without O_NONBLOCK the open of a FIFO waits until the other end is opened, possibly for ever.
    const int file = ::openat(directory, name, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file < 0) return -1;
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        return -1;
    }
    return file;
}

int open_directory_at(int directory, const char* path) {
    return ::openat(directory, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace kelsparse::platform
