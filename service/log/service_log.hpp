// The service's log, process-id file and message unit.
//
// The log "KelSparseExe.out" in the object's working directory gets one line per configuration, per
// analysis or factorization call and per object destruction. The object keeps it open for appending
// between its lines, and opens it again by its name when the name no longer leads to the file it
// holds (another process renamed a full log aside, or someone removed or replaced it), so that
// several server processes sharing a directory append to the same log. Around each kernel
// call the kernel's message streams are bound to unit 91 on the same file, opened at the call's
// first message. The process-id file is
// appended to only when it already exists.
//
// The working directory is held as an open directory descriptor, not as the process's current
// directory: until SetConfig names one it is the process's current directory, and every file is
// opened relative to it, so an object in a client's process never changes that process's directory.
// The files are opened without following a symbolic link (a link in the log's place loses the line
// instead of appending to the file it names), close-on-exec, and created readable by their owner only.
//
// The log is capped: once it holds kLogRotationBytes or more, the next line first renames it to
// "KelSparseExe.out.1" (replacing an older one) and starts a new log. Processes that share the log
// take a lock on it for the renaming, so that only one of them renames a full log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelsparse::service {

constexpr int kLogUnit = 91;
constexpr std::size_t kLogFileNameLength = 256;
constexpr const char* kLogFileName = "KelSparseExe.out";
constexpr const char* kRotatedLogFileName = "KelSparseExe.out.1";
constexpr const char* kProcessIdFileName = "KelSparseExePID.txt";
constexpr long long kLogRotationBytes = 1 << 20;

class ServiceLog {
public:
    ServiceLog();
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // Makes `workdir` (relative to the present working directory) the working directory when it is
    // 1 to 255 bytes long without an embedded NUL and names a directory; otherwise the working
    // directory stays. Whether it names the same directory as before is not looked at.
    void changeDirectory(std::string_view workdir);
    // The working directory: a directory descriptor (close-on-exec), or AT_FDCWD before any change.
    int directory() const { return directory_; }

    // Appends `line` and a line feed, creating the file; a line that cannot be written is dropped.
    void appendLogLine(std::string_view line) const;

    // Appends this process's id to the process-id file when that file exists and can be read, once
    // per working directory: the later calls in the directory where it was last appended add nothing.
    void recordProcessId();

    // Before a kernel call: ICNTL(1) = 91 bound to the log, then ICNTL(2) = ICNTL(1). The log is
    // opened (renamed aside first when full) at the kernel's first message of the call, so a call
    // without messages opens no file; when it cannot be opened the messages are lost. `ICNTL`
    // points at ICNTL(1) of the service's own copy of the client's controls.
    void bindMessageUnit(int* ICNTL) const;
    // After the kernel call: closes unit ICNTL(1).
    void releaseMessageUnit(const int* ICNTL) const;

private:
    // The log open for appending (created when missing), renamed aside first when it is full;
    // -1 when it cannot be opened. The descriptor stays the object's: callers do not close it.
    int openLog() const;
    void closeLog() const;

    char logFileName[kLogFileNameLength];
    int directory_;                        // AT_FDCWD, or an owned O_PATH descriptor
    mutable int log_ = -1;                 // the log kept open between lines, or -1
    std::uint64_t recordedDevice_ = 0;     // the directory where the process id was last appended
    std::uint64_t recordedInode_ = 0;
    bool recorded_ = false;
};

// The routines whose calls get a summary line.
enum class LoggedRoutine { KS30AD, KS30BD, KS20AD, KS20BD };

// The summary line of an analysis or factorization call from the client's INFO (pointer to
// INFO(1)): "KS20BD: factorize min = 5000,  rank deficient = 3, Status = 1". M and N are read only
// for the factorizations' rank-deficient part.
std::string summaryLine(LoggedRoutine routine, const int* INFO, int M, int N);

// "KelSparseExe:  <action> %d Mb @ 0x%08x, %d Mb @ 0x%08x": sizes in MiB, bases as 32-bit hexadecimal.
std::string regionsLine(const char* action, std::uint64_t realBytes, std::uint64_t realBase, std::uint64_t intBytes,
                        std::uint64_t intBase);

}  // namespace kelsparse::service
