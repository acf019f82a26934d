// Positions inside the stored KS20 factors (FACT, IRNF, IPTRL, IPTRU) that every reader shares.
#pragma once

#include "kelsparse/onebased.hpp"

namespace kelsparse::ks20 {

// FACT/IRNF(1..2) hold the header of the factors; the U part of position 1 starts at 3.
constexpr int kFirstFactorPosition = 3;

// First position of the U part of position j (IPTRL(0) is taken as 2).
inline int u_part_start(Vec1<const int> IPTRL, int j) {
    return j == 1 ? kFirstFactorPosition : IPTRL(j - 1) + 1;
}

}  // namespace kelsparse::ks20
