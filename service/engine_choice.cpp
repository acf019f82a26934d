// The choices made from cheap structural facts, before any factorization.
#include "kelsparse/engine.hpp"

namespace kelsparse {
namespace {

constexpr int kOrderingAmf = 2;    // MUMPS ICNTL(7): approximate minimum fill
constexpr int kOrderingMetis = 5;  // MUMPS ICNTL(7): nested dissection by METIS

// Nested dissection pays for its longer analysis only on large matrices with many entries per
// column (3-D meshes: 7 and more); on 2-D meshes (5 per column) and small matrices the minimum-fill
// ordering gives the shorter analysis and factorization together.
constexpr std::int64_t kDissectionOrder = 20000;
constexpr std::int64_t kDissectionEntriesPerColumnTimes10 = 60;

}  // namespace

int choose_ordering(std::int64_t order, std::int64_t entries) {
    if (order < kDissectionOrder) return kOrderingAmf;
    return entries * 10 >= kDissectionEntriesPerColumnTimes10 * order ? kOrderingMetis : kOrderingAmf;
}

}  // namespace kelsparse
