// Analysis: the pattern goes to rank 0's MUMPS instance, which orders it and plans the
// factorization for every rank.
#include <algorithm>

#include "kelsparse/engine.hpp"
#include "mumps/mumps_engine.hpp"

namespace kelsparse::mumps {

service::EngineOutcome MumpsEngine::analyse(int n, std::int64_t entries, const int* rows, const int* columns,
                                            const double* values, int ordering) {
    const auto count = static_cast<std::size_t>(entries);
    rows_.assign(rows, rows + count);
    columns_.assign(columns, columns + count);
    values_.assign(values, values + count);
    ordering_ = ordering;
    id_.n = n;
    id_.nnz = entries;
    id_.irn = rows_.data();
    id_.jcn = columns_.data();
    id_.a = values_.data();
    const service::EngineOutcome outcome = run(controls(kMumpsAnalyse));
    figures_.ordering = id_.infog[6] + 1;                                 // INFOG(7): the ordering used
    figures_.estimatedFactorEntries = id_.infog[19] >= 0 ? id_.infog[19]  // INFOG(20), or millions when negative
                                                         : -static_cast<std::int64_t>(id_.infog[19]) * 1000000;
    figures_.estimatedOperations = id_.rinfog[0];  // RINFOG(1)
    return outcome;
}

}  // namespace kelsparse::mumps
