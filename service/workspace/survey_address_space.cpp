#include <algorithm>

#include "service/workspace/workspace.hpp"

namespace kelsparse::service {
namespace {

// Puts `range` into the list, largest first, when it beats the last entry; an equal size stays ahead.
void insertRange(std::vector<FreeRange>& largest, FreeRange range) {
    if (largest.empty() || range.size <= largest.back().size) return;
    auto place = std::find_if(largest.begin(), largest.end(), [&](const FreeRange& r) { return r.size < range.size; });
    std::move_backward(place, largest.end() - 1, largest.end());  // the last entry drops out
    *place = range;
}

}  // namespace

AddressSurvey surveyAddressSpace(int k, const MemoryQuery& query) {
    AddressSurvey survey;
    survey.largest.assign(static_cast<std::size_t>(std::max(k, 0)), FreeRange{});
    std::uint64_t address = 0;
    while (address < kAddressLimit) {
        const std::optional<platform::MemoryRun> run = query(address);
        if (!run) break;
        const std::uint64_t end = std::min(run->base + run->size, kAddressLimit);  // counted up to 4 GiB only
        if (end <= address) break;  // a run that does not reach past the address cannot move the survey on
        if (run->state == platform::PageState::free && run->base != 0) {
            const FreeRange range{static_cast<std::uint32_t>(run->base), static_cast<std::uint32_t>(end - run->base)};
            survey.freeTotal += range.size;
            insertRange(survey.largest, range);
        }
        address = end;
    }
    return survey;
}

}  // namespace kelsparse::service
