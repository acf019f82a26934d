// The engine's choices made from cheap structural facts of a matrix, known before any
// factorization.
#pragma once

#include <cstdint>

namespace kelsparse::service {

// The fill-reducing ordering the distributed engine takes when ECNTL(1) is 0, as MUMPS's ICNTL(7),
// from the order and the number of entries.
int choose_ordering(std::int64_t order, std::int64_t entries);

}  // namespace kelsparse::service
