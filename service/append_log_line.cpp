#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/regular_file.hpp"
#include "service/service_log.hpp"

namespace kelsparse::service {

ServiceLog::ServiceLog() {
    std::strncpy(logFileName, kLogFileName, kLogFileNameLength - 1);
    logFileName[kLogFileNameLength - 1] = '\0';
}

void ServiceLog::appendLogLine(std::string_view line) const {
    const int file = platform::open_regular_file(logFileName, O_WRONLY | O_APPEND | O_CREAT);
    if (file < 0) return;  // an unwritable log (or one that is no regular file) loses the line without a report
    std::string text(line);
    text += '\n';
    // One append of the whole line, so that lines of other processes do not cut into it.
    const ssize_t written = ::write(file, text.data(), text.size());
    (void)written;  // a failed write loses the line, like an unwritable log
    ::close(file);
}

}  // namespace kelsparse::service
