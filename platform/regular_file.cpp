#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelsparse::platform {

int open_regular_file(const char* path, int flags, mode_t mode) {
    // Without O_NONBLOCK the open of a FIFO waits until the other end is opened, possibly for ever.
    const int file = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (file < 0) return -1;
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(file);
        return -1;
    }
    return file;
}

}  // namespace kelsparse::platform
