// Reservation of the two regions at configuration.
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

ReservedRanges reserveWorkspace(double oFrac, double ratio, platform::VirtualMemory& memory) {
    constexpr int kRangesWanted = 2;
    // The runs below the limit in one reading: the survey asks for them in address order.
    const std::vector<platform::MemoryRun> runs = memory.runs(kAddressLimit);
    std::size_t next = 0;
    const AddressSurvey survey = surveyAddressSpace(kRangesWanted, [&](std::uint64_t address) {
        while (next < runs.size() && runs[next].base + runs[next].size <= address) ++next;
        std::optional<platform::MemoryRun> run;
        if (next < runs.size() && runs[next].base <= address) run = runs[next];
        return run;
    });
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
