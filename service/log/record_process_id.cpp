#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/regular_file.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::service {

// A client configures an object more than once in one directory (once more for every larger space
// request): the process id is one line per process and directory all the same.
void ServiceLog::recordProcessId() {
    struct stat here {};
    const int found = directory_ >= 0 ? ::fstat(directory_, &here) : ::stat(".", &here);
    if (found == 0 && recorded_ && here.st_dev == recordedDevice_ && here.st_ino == recordedInode_) return;
    const int probe = platform::open_regular_file_at(directory_, kProcessIdFileName, O_RDONLY);
    if (probe < 0) return;  // the normal case: nobody collects process ids here
    ::close(probe);
    // No O_CREAT: a file removed since the probe is not brought back.
    const int file = platform::open_regular_file_at(directory_, kProcessIdFileName, O_WRONLY | O_APPEND);
    if (file < 0) return;
    const std::string line = std::to_string(::getpid()) + '\n';
    const ssize_t written = ::write(file, line.data(), line.size());
    (void)written;  // a failed append is ignored
    ::close(file);
    recorded_ = found == 0;
    recordedDevice_ = here.st_dev;
    recordedInode_ = here.st_ino;
}

}  // namespace kelsparse::service
