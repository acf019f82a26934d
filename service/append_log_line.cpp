#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "service/service_log.hpp"

namespace kelsparse::service {

ServiceLog::ServiceLog() {
    std::strncpy(logFileName, kLogFileName, kLogFileNameLength - 1);
    logFileName[kLogFileNameLength - 1] = '\0';
}

void ServiceLog::appendLogLine(std::string_view line) const {
    const int file = ::open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return;  // an unwritable log loses the line without a report
    std::string text(line);
    text += '\n';
    // One append of the whole line, so that lines of other processes do not cut into it.
    const ssize_t written = ::write(file, text.data(), text.size());
    (void)written;  // a failed write loses the line, like an unwritable log
    ::close(file);
}

}  // namespace kelsparse::service
