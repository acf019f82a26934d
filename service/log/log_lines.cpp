// Texts of the service's log lines.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/onebased.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::service {
namespace {

// Sizes are truncated to whole megabytes: 3 145 727 bytes shows as 2 Mb.
constexpr int kMegabyteShift = 20;

const char* routineName(LoggedRoutine routine) {
    switch (routine) {
        case LoggedRoutine::KS30AD:
            return "KS30AD";
        case LoggedRoutine::KS30BD:
            return "KS30BD";
        case LoggedRoutine::KS20AD:
            return "KS20AD";
        case LoggedRoutine::KS20BD:
            return "KS20BD";
    }
    // An unlisted value gives an empty name, so the line starts with the colon.
    return "";
}

bool isAnalysis(LoggedRoutine routine) {
    return routine == LoggedRoutine::KS30AD || routine == LoggedRoutine::KS20AD;
}

// Every format takes at most two long long values; text beyond 95 characters is cut.
std::string formatted(const char* format, long long first, long long second = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

}  // namespace

// Analysis lines show info(3) and info(4); other lines show info(4) and, when info(5) differs from
// min(M, N), the shortfall: with M = 5, N = 4 and info(5) = 3 it shows rank deficient = 1.
std::string summaryLine(LoggedRoutine routine, const int* INFO, int M, int N) {
    const Vec1<const int> info(INFO);
    std::string line = routineName(routine);
    if (isAnalysis(routine)) {
        line += formatted(": analyze min = %lld,  factorize min = %lld", info(3), info(4));
    } else {
        line += formatted(": factorize min = %lld", info(4));
        const int fullRank = std::min(M, N);
        if (info(5) != fullRank)
            line += formatted(",  rank deficient = %lld", static_cast<long long>(fullRank) - info(5));
    }
    // A space shortage is named, other nonzero statuses appear as numbers, and 0 adds nothing.
    if (info(1) == status::kShortOfSpace) {
        line += ", Status = out_of_memory";
    } else if (info(1) != 0) {
        line += formatted(", Status = %lld", info(1));
    }
    return line;
}

std::string regionsLine(const char* action, std::uint64_t realBytes, std::uint64_t realBase, std::uint64_t intBytes,
                        std::uint64_t intBase) {
    char text[128];
    // Only the low 32 bits of each base are printed.
    std::snprintf(text, sizeof text, "KelSparseExe:  %s %d Mb @ 0x%08x, %d Mb @ 0x%08x", action,
                  static_cast<int>(realBytes >> kMegabyteShift), static_cast<unsigned>(realBase & 0xFFFFFFFFu),
                  static_cast<int>(intBytes >> kMegabyteShift), static_cast<unsigned>(intBase & 0xFFFFFFFFu));
    return text;
}

}  // namespace kelsparse::service
