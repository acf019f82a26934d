// The service's log, process-id file and message unit.
//
// The log "KelSparseExe.out" in the current directory gets one line per configuration, per analysis
// or factorization call and per object destruction; it is opened and closed for every line, so that
// several server processes sharing a directory can append to it. Around each kernel call the
// kernel's message streams are bound to unit 91 on the same file. The process-id file is appended
// to only when it already exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelsparse::service {

constexpr int kLogUnit = 91;
constexpr std::size_t kLogFileNameLength = 256;
constexpr const char* kLogFileName = "KelSparseExe.out";
constexpr const char* kProcessIdFileName = "KelSparseExePID.txt";

class ServiceLog {
public:
    ServiceLog();

    // Appends `line` and a line feed, creating the file; a line that cannot be written is dropped.
    void appendLogLine(std::string_view line) const;

    // Before a kernel call: ICNTL(1) = 91 opened on the log, then ICNTL(2) = ICNTL(1). When the log
    // cannot be opened both become -91 and the kernel writes nothing. `ICNTL` points at ICNTL(1) of
    // the service's own copy of the client's controls.
    void bindMessageUnit(int* ICNTL) const;
    // After the kernel call: closes unit ICNTL(1).
    void releaseMessageUnit(const int* ICNTL) const;

private:
    char logFileName[kLogFileNameLength];
};

// Appends this process's id to the process-id file when that file exists and can be read.
void recordProcessId();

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
