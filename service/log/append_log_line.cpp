#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/regular_file.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::service {
namespace {

// Whether `name` in `directory` is still the file open as `file` (not renamed aside by another
// process since it was opened).
bool still_named(int directory, const char* name, int file) {
    struct stat named {}, opened {};
    return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

long long file_size(int file) {
    struct stat status {};
    return ::fstat(file, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

}  // namespace

ServiceLog::ServiceLog() : directory_(AT_FDCWD) {
    std::strncpy(logFileName, kLogFileName, kLogFileNameLength - 1);
    logFileName[kLogFileNameLength - 1] = '\0';
}

ServiceLog::~ServiceLog() {
    closeLog();
    if (directory_ >= 0) ::close(directory_);
}

void ServiceLog::closeLog() const {
    if (log_ >= 0) ::close(log_);
    log_ = -1;
}

// An empty, overlong or NUL-carrying string would name some other directory once cut at its
// terminator, so it leaves the directory as it is; so does one that names no directory.
void ServiceLog::changeDirectory(std::string_view workdir) {
    if (workdir.empty() || workdir.size() >= kLogFileNameLength) return;
    if (workdir.find('\0') != std::string_view::npos) return;
    const std::string path(workdir);
    const int opened = platform::open_directory_at(directory_, path.c_str());
    if (opened < 0) return;
    closeLog();
    if (directory_ >= 0) ::close(directory_);
    directory_ = opened;
}

int ServiceLog::openLog() const {
    // The log kept from the last line serves while its name still leads to it and it is not full.
    if (log_ >= 0 && still_named(directory_, logFileName, log_) && file_size(log_) < kLogRotationBytes) return log_;
    closeLog();
    const int flags = O_WRONLY | O_APPEND | O_CREAT;
    int file = platform::open_regular_file_at(directory_, logFileName, flags);
    if (file < 0 || file_size(file) < kLogRotationBytes) return log_ = file;
    // Full: the first process to hold the lock renames it; the others then find a new log under the
    // name and leave the renamed one alone.
    if (::flock(file, LOCK_EX) == 0 && still_named(directory_, logFileName, file)) {
        const int renamed = ::renameat(directory_, logFileName, directory_, kRotatedLogFileName);
        (void)renamed;  // a log that cannot be renamed aside goes on growing
    }
    ::close(file);  // releases the lock
    log_ = platform::open_regular_file_at(directory_, logFileName, flags);
    return log_;
}

void ServiceLog::appendLogLine(std::string_view line) const {
    const int file = openLog();
    if (file < 0) return;  // an unwritable log (or one that is no regular file) loses the line without a report
    std::string text(line);
    text += '\n';
    // One append of the whole line, so that lines of other processes do not cut into it.
    const ssize_t written = ::write(file, text.data(), text.size());
    (void)written;  // a failed write loses the line, like an unwritable log
}

}  // namespace kelsparse::service
