#include "service/workspace/space_requests.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelsparse::service {
namespace {

constexpr double kAnalysisShare = 0.75;  // of an LA request, what the object hands the analysis
constexpr int kAnalysisRoom = 2;         // the analysis space as a multiple of its expected need
constexpr double kFactorMargin = 1.25;   // factorization space over the analysis's estimate

int clamp_to_int(double value) {
    return static_cast<int>(std::min<double>(std::ceil(value), INT_MAX));
}

}  // namespace

int analysis_space(std::int64_t entries, std::int64_t expectedEntries) {
    const double need = std::max(2.0 * static_cast<double>(entries), static_cast<double>(expectedEntries));
    return clamp_to_int(kAnalysisRoom * need / kAnalysisShare);
}

std::int64_t expected_analysis_entries(std::int64_t symmetricFactorEntries, double patternSymmetry) {
    const double share = std::clamp(patternSymmetry, 0.0, 1.0);
    return static_cast<std::int64_t>(std::ceil(share * static_cast<double>(std::max<std::int64_t>(0, symmetricFactorEntries))));
}

int factorization_space(std::int64_t entries, int analysisLA, int estimatedFactorLA) {
    // With an LA of at least 2 NE the object's factorization gets the whole request.
    const double wanted = std::max(kFactorMargin * estimatedFactorLA, 2.0 * static_cast<double>(entries));
    return analysisLA >= wanted ? 0 : clamp_to_int(wanted);
}

}  // namespace kelsparse::service
