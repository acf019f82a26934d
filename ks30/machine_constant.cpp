// ks30_machine_constant: the floating-point constants of IEEE double precision by letter.
#include <limits>

#include "kelsparse/ks30.hpp"

namespace kelsparse {

double ks30_machine_constant(const char* letter) {
    if (letter == nullptr) return 0.0;
    switch (letter[0]) {
        case 'E':  // relative spacing of the doubles, 2^-52
            return std::numeric_limits<double>::epsilon();
        case 'T':  // smallest normalised double
            return std::numeric_limits<double>::min();
        case 'H':  // largest double
            return std::numeric_limits<double>::max();
        case 'R':  // radix
            return std::numeric_limits<double>::radix;
        default:
            return 0.0;
    }
}

}  // namespace kelsparse
