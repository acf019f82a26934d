// How much of the free address space below 4 GiB the two regions take, and where.
//
// The real and integer regions keep the proportion ratio (integer bytes per real byte) and leave a
// margin of oFrac of the free space to the rest of the process. When the second largest free range
// can hold the integer region on its own, each region gets a range of its own; otherwise the
// largest range is split, the integer region taking its tail.
#include <limits>

#include "service/workspace/workspace.hpp"

namespace kelsparse::service {
namespace {

std::uint64_t roundDown(std::uint64_t bytes) {
    return bytes - bytes % kReserveGranularity;
}
std::uint64_t roundUp(std::uint64_t bytes) {
    return roundDown(bytes + kReserveGranularity - 1);
}

// A byte count from a double-precision product, truncated towards zero.
std::uint32_t truncated(double bytes) {
    if (!(bytes > 0.0)) return 0;
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t alignedDown(double bytes) {
    return static_cast<std::uint32_t>(roundDown(truncated(bytes)));
}

std::uint32_t lessOrZero(std::uint32_t value, std::uint32_t taken) {
    return value > taken ? value - taken : 0;
}

// The 64 KiB-aligned part of a free range; a range too small for one aligned unit has size 0.
FreeRange alignedPart(const FreeRange& range) {
    const std::uint64_t base = roundUp(range.base);
    const std::uint64_t end = roundDown(std::uint64_t{range.base} + range.size);  // may be 4 GiB itself
    if (end <= base) return FreeRange{};
    return FreeRange{static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(end - base)};
}

// Two separate ranges: shrink the one that is out of proportion by the missing margin D, or to the
// proportion if D would take more; if the margin is still short, scale both down.
void keepMarginOfTwoRanges(std::uint32_t freeTotal, std::uint32_t margin, double ratio, std::uint32_t& realSize,
                           std::uint32_t& intSize) {
    auto unreserved = [&] { return lessOrZero(freeTotal, realSize + intSize); };
    if (unreserved() < margin) {
        const std::uint32_t missing = margin - static_cast<std::uint32_t>(roundDown(unreserved()));
        if (intSize > realSize * ratio) {
            if (intSize - realSize * ratio > missing)
                intSize -= missing;
            else
                intSize = alignedDown(realSize * ratio);
        } else {
            if (realSize - intSize / ratio > missing)
                realSize -= missing;
            else
                realSize = alignedDown(intSize / ratio);
        }
    }
    if (unreserved() < margin && realSize + intSize > 0) {
        const double scale =
            static_cast<double>(lessOrZero(freeTotal, margin + 1)) / static_cast<double>(realSize + intSize);
        realSize = alignedDown(realSize * scale);
        intSize = alignedDown(intSize * scale);
    }
}

// One range for both: keep the margin, then give the integer region the tail of the range.
void splitLargestRange(std::uint32_t freeTotal, std::uint32_t margin, double oFrac, double ratio,
                       ReservedRanges& plan) {
    if (lessOrZero(freeTotal, plan.realSize) < margin) plan.realSize = alignedDown(freeTotal * (1.0 - oFrac));
    plan.intSize = static_cast<std::uint32_t>(roundUp(truncated(plan.realSize * ratio / (1.0 + ratio))));
    plan.realSize -= plan.intSize;
    plan.intBase = plan.realBase + plan.realSize;
}

}  // namespace

std::uint32_t reservationMargin(std::uint32_t freeTotal, double oFrac) {
    return static_cast<std::uint32_t>(roundUp(truncated(oFrac * freeTotal)));
}

ReservedRanges planReservation(const AddressSurvey& survey, double oFrac, double ratio) {
    const FreeRange first = alignedPart(survey.largest.size() > 0 ? survey.largest[0] : FreeRange{});
    const FreeRange second = alignedPart(survey.largest.size() > 1 ? survey.largest[1] : FreeRange{});
    const std::uint32_t freeTotal = survey.freeTotal;
    const std::uint32_t margin = reservationMargin(freeTotal, oFrac);

    ReservedRanges plan{first.base, first.size, second.base, second.size};
    if (plan.intSize > plan.realSize * ratio / (1.0 + ratio)) {  // the second range holds the integers alone
        keepMarginOfTwoRanges(freeTotal, margin, ratio, plan.realSize, plan.intSize);
    } else {
        splitLargestRange(freeTotal, margin, oFrac, ratio, plan);
    }
    return plan;
}

}  // namespace kelsparse::service
