#include "tools/lib/problem_size.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace kelsparse::tools {
namespace {

constexpr std::int64_t kIntBytes = 4;
constexpr std::int64_t kRealBytes = 8;

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

std::string shape(const ProblemSize& size) {
    return "A (" + std::to_string(size.m) + " x " + std::to_string(size.n) + ", " + std::to_string(size.entries) +
           " entries)";
}

}  // namespace

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t least_memory_bytes(const ProblemSize& size) {
    const std::int64_t m = std::max<std::int64_t>(size.m, 0), n = std::max<std::int64_t>(size.n, 0);
    const std::int64_t ne = std::max<std::int64_t>(size.entries, 0);
    const std::int64_t entry = 2 * kIntBytes + kRealBytes;  // value, row and column
    // Front end: the matrix, b, x and the copies a call makes of them; KEEP and the rank lists.
    const std::int64_t frontEnd = ne * entry + 4 * kRealBytes * (m + n) + 2 * kIntBytes * (m + n);
    // Object: the matrix as the call brings it, KEEP (M + 9N + 7), W (3M + N), IW (6M + 3N), and its
    // regions for LA = 2 NE: A of LA reals, IRN and JCN of LA integers each.
    const std::int64_t object = ne * entry + kIntBytes * (m + 9 * n + 7) + kRealBytes * (3 * m + n) +
                                kIntBytes * (6 * m + 3 * n) + 2 * ne * (kRealBytes + 2 * kIntBytes);
    return static_cast<std::uint64_t>(frontEnd + object);
}

std::string size_refusal(const ProblemSize& size, std::uint64_t memoryBytes) {
    const std::int64_t m = size.m, n = size.n, ne = size.entries;
    if (m < 1 || n < 1 || ne < 0) return shape(size) + " has no rows or no columns";
    const auto beyond = [&](const char* what, std::int64_t length) {
        return shape(size) + " is too large: " + what + " has " + std::to_string(length) +
               " entries, more than the solver's 32-bit lengths allow (" + std::to_string(INT_MAX) + ")";
    };
    if (m + 9 * n + 7 > INT_MAX) return beyond("KEEP (M + 9 N + 7)", m + 9 * n + 7);
    if (6 * m + 3 * n > INT_MAX) return beyond("the integer work array (6 M + 3 N)", 6 * m + 3 * n);
    if (2 * ne > INT_MAX) return beyond("the analysis space (2 NE)", 2 * ne);
    const std::uint64_t least = least_memory_bytes(size);
    if (memoryBytes > 0 && least > memoryBytes) {
        return shape(size) + " needs at least " + gigabytes(least) +
               " of memory (the matrix, its vectors and the solver's work arrays); this machine has " +
               gigabytes(memoryBytes);
    }
    return "";
}

}  // namespace kelsparse::tools
