// Factorization (and refactorization with new values on the analysed pattern): every rank
// factorizes its part of the assembly tree; a shortage of working memory is retried with more.
#include <algorithm>

#include "kelsparse/engine.hpp"
#include "mumps/rank_zero.hpp"

namespace kelsparse::mumps {
namespace {

constexpr int kIntegerShortage = -8;  // INFOG(1): the integer working array was too small
constexpr int kRealShortage = -9;     // INFOG(1): the real working array was too small
constexpr int kMostMemoryRetries = 3;

// INFOG entries that count in millions when negative.
std::int64_t count_of(MUMPS_INT value) {
    return value >= 0 ? value : -static_cast<std::int64_t>(value) * 1000000;
}

}  // namespace

bool RankZero::factorize(MessageReader& request) {
    const int extraMemoryPercent = request.get<std::int32_t>();
    if (!request.getArrayInto(values_.data(), values_.size()) || id_.n == 0) return false;
    id_.a = values_.data();
    Command command = controls(kMumpsFactorize);
    command.icntl[13] = extraMemoryPercent;  // ICNTL(14)
    service::EngineOutcome outcome = run(command);
    for (int retry = 0; retry < kMostMemoryRetries && (outcome.code == kIntegerShortage || outcome.code == kRealShortage);
         ++retry) {
        command.icntl[13] *= 2;
        outcome = run(command);
    }
    figures_.factorEntries = count_of(id_.infog[28]);  // INFOG(29)
    figures_.nullPivots = std::max(0, id_.infog[27]);  // INFOG(28)
    figures_.delayedPivots = id_.infog[12];            // INFOG(13)
    figures_.operations = id_.rinfog[2];               // RINFOG(3)
    std::vector<int> nulls;
    if (outcome.status == 0 && figures_.nullPivots > 0) {
        outcome.status = kEngineRankDeficient;
        if (id_.pivnul_list != nullptr) nulls.assign(id_.pivnul_list, id_.pivnul_list + figures_.nullPivots);
        std::sort(nulls.begin(), nulls.end());
    }
    return reply(outcome, [&](MessageWriter& message) { message.putArray(std::span<const int>(nulls)); });
}

}  // namespace kelsparse::mumps
