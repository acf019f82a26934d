#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service/service_log.hpp"

namespace kelsparse::service {

void recordProcessId() {
    std::FILE* probe = std::fopen(kProcessIdFileName, "r");
    if (probe == nullptr) return;  // the normal case: nobody collects process ids here
    std::fclose(probe);
    // No O_CREAT: a file removed since the probe is not brought back.
    const int file = ::open(kProcessIdFileName, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file < 0) return;
    const std::string line = std::to_string(::getpid()) + '\n';
    const ssize_t written = ::write(file, line.data(), line.size());
    (void)written;  // a failed append is ignored
    ::close(file);
}

}  // namespace kelsparse::service
