#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/regular_file.hpp"
#include "service/service_log.hpp"

namespace kelsparse::service {

void recordProcessId() {
    const int probe = platform::open_regular_file(kProcessIdFileName, O_RDONLY);
    if (probe < 0) return;  // the normal case: nobody collects process ids here
    ::close(probe);
    // No O_CREAT: a file removed since the probe is not brought back.
    const int file = platform::open_regular_file(kProcessIdFileName, O_WRONLY | O_APPEND);
    if (file < 0) return;
    const std::string line = std::to_string(::getpid()) + '\n';
    const ssize_t written = ::write(file, line.data(), line.size());
    (void)written;  // a failed append is ignored
    ::close(file);
}

}  // namespace kelsparse::service
