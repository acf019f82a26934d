// Reservation of the two regions at configuration.
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

ReservedRanges reserveWorkspace(double oFrac, double ratio, platform::VirtualMemory& memory) {
    constexpr int kRangesWanted = 2;
    const AddressSurvey survey =
        surveyAddressSpace(kRangesWanted, [&memory](std::uint64_t address) { return memory.query(address); });
    ReservedRanges ranges = planReservation(survey, oFrac, ratio);
    auto reserve = [&memory](std::uint32_t base, std::uint32_t size) -> std::uint32_t {
        if (size == 0) return 0;
        return memory.reserve(base, size) != nullptr ? base : 0;
    };
    ranges.realBase = reserve(ranges.realBase, ranges.realSize);
    ranges.intBase = reserve(ranges.intBase, ranges.intSize);
    return ranges;
}

}  // namespace kelsparse::service
