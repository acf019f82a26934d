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
    std::FILE* file = std::fopen(logFileName, "a");
    if (file == nullptr) return;  // an unwritable log loses the line without a report
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), file);  // one write, so lines of other processes do not cut into it
    std::fclose(file);
}

}  // namespace kelsparse::service
