// Conventions shared by every kernel routine.
//
// Integers exchanged with the kernel are 32-bit signed; reals are IEEE doubles; every array is
// caller-owned, passed as a pointer to its element 1 and indexed from 1 (the source tree's
// include/kelsparse/onebased.hpp has views for this; the kernel's headers are not installed).
// Kernel routines allocate nothing, never throw and report through INFO(1).
#pragma once

#include <climits>
#include <cstdint>

namespace kelsparse {

// Lengths of the control and information arrays every kernel routine takes. INFO is 15 integers
// for the sparse LU routines (kKs20InfoLength) and 20 for the block-triangular ones, the server's
// KS30 methods (kKs30InfoLength), both in the kernel's headers of the source tree.
constexpr int kCntlLength = 10;   // CNTL(1..10)
constexpr int kIcntlLength = 20;  // ICNTL(1..20)
constexpr int kRinfoLength = 10;  // RINFO(1..10)

// A count that may exceed the 32-bit range (a product of rows and columns, say), returned in a
// 32-bit entry: the largest int rather than a wrapped number.
constexpr int saturate_int(std::int64_t value) {
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}
constexpr int saturate_int(double value) {
    return value >= static_cast<double>(INT_MAX)   ? INT_MAX
           : value <= static_cast<double>(INT_MIN) ? INT_MIN
                                                   : static_cast<int>(value);
}

}  // namespace kelsparse
