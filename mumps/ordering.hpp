// The fill-reducing ordering of the distributed engine when the client leaves it to the server
// (ECNTL(1) = kOrderingChosen), and the translation of the orderings' names into MUMPS's codes.
#pragma once

#include <cstdint>

namespace kelsparse::mumps {

// kOrderingAmf or kOrderingPord, from the order and the number of entries.
int choose_ordering(std::int64_t order, std::int64_t entries);

// MUMPS's ICNTL(7) of an ordering kOrderingAmd..kOrderingEngineChoice, and back from INFOG(7).
constexpr int mumps_ordering(int ordering) {
    return ordering - 1;
}
constexpr int ordering_of_mumps(int code) {
    return code + 1;
}

}  // namespace kelsparse::mumps
