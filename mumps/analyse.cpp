// Analysis: the pattern goes to rank 0's MUMPS instance, which orders it and plans the
// factorization for every rank.
#include <algorithm>

#include "kelsparse/engine.hpp"
#include "mumps/ordering.hpp"
#include "mumps/rank_zero.hpp"

namespace kelsparse::mumps {

bool RankZero::analyse(MessageReader& request) {
    const int n = request.get<std::int32_t>();
    const int ordering = request.get<std::int32_t>();
    rows_ = request.getArray<MUMPS_INT>();
    columns_ = request.getArray<MUMPS_INT>();
    values_ = request.getArray<double>();
    if (!request.ok() || rows_.size() != columns_.size() || rows_.size() != values_.size()) return false;
    ordering_ = mumps_ordering(ordering != kOrderingChosen ? ordering : choose_ordering(n, std::ssize(rows_)));
    id_.n = n;
    id_.nnz = static_cast<MUMPS_INT8>(rows_.size());
    id_.irn = rows_.data();
    id_.jcn = columns_.data();
    id_.a = values_.data();
    const service::EngineOutcome outcome = run(controls(kMumpsAnalyse));
    figures_.ordering = ordering_of_mumps(id_.infog[6]);                  // INFOG(7): the ordering used
    figures_.estimatedFactorEntries = id_.infog[19] >= 0 ? id_.infog[19]  // INFOG(20), or millions when negative
                                                         : -static_cast<std::int64_t>(id_.infog[19]) * 1000000;
    figures_.estimatedOperations = id_.rinfog[0];  // RINFOG(1)
    return reply(outcome);
}

}  // namespace kelsparse::mumps
