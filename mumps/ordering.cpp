#include "mumps/ordering.hpp"

#include "kelsparse/engine.hpp"

namespace kelsparse::mumps {
namespace {

// Nested dissection pays for its longer analysis on large matrices with many entries per column,
// where factorizations are repeated; minimum fill wins on smaller matrices and on 2-D meshes, in
// both phases (the measures are in docs/engines.md). PORD is the nested dissection MUMPS's Debian
// build has (it has neither METIS nor SCOTCH, and takes PORD when asked for them).
constexpr std::int64_t kDissectionOrder = 50000;
constexpr std::int64_t kDissectionEntriesPerColumnTimes10 = 60;

}  // namespace

int choose_ordering(std::int64_t order, std::int64_t entries) {
    if (order < kDissectionOrder) return kOrderingAmf;
    return entries * 10 >= kDissectionEntriesPerColumnTimes10 * order ? kOrderingPord : kOrderingAmf;
}

}  // namespace kelsparse::mumps
