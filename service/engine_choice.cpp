// The choices made from cheap structural facts, before any factorization.
#include "service/engine_choice.hpp"

namespace kelsparse::service {
namespace {

constexpr int kOrderingAmf = 2;    // MUMPS ICNTL(7): approximate minimum fill
constexpr int kOrderingMetis = 5;  // MUMPS ICNTL(7): nested dissection by METIS

// Nested dissection pays for its longer analysis only on large matrices with many entries per
// column: on the 3-D grid of order 64 000 (7 per column) METIS gave the shortest analysis and
// factorization together (1.08 s + 4.41 s on one rank), on the 3-D grid of order 27 000 AMF did
// (0.04 s + 1.05 s against 0.61 s + 1.52 s), and on the 2-D grid of order 160 000 (5 per column)
// AMF did (0.18 s + 0.65 s against 0.93 s + 0.57 s).
constexpr std::int64_t kDissectionOrder = 50000;
constexpr std::int64_t kDissectionEntriesPerColumnTimes10 = 60;

}  // namespace

int choose_ordering(std::int64_t order, std::int64_t entries) {
    if (order < kDissectionOrder) return kOrderingAmf;
    return entries * 10 >= kDissectionEntriesPerColumnTimes10 * order ? kOrderingMetis : kOrderingAmf;
}

}  // namespace kelsparse::service
