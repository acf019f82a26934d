#include "service/space_requests.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelsparse::service {
namespace {

constexpr double kAnalysisShare = 0.75;  // of an LA request, what the object hands the analysis
constexpr int kAnalysisRoom = 2;         // the analysis space as a multiple of its least need, 2 NE
constexpr double kFactorMargin = 1.25;   // factorization space over the analysis's estimate

int clamp_to_int(double value) {
    return static_cast<int>(std::min<double>(std::ceil(value), INT_MAX));
}

}  // namespace

int analysis_space(std::int64_t entries) {
    return clamp_to_int(kAnalysisRoom * 2.0 * static_cast<double>(entries) / kAnalysisShare);
}

int factorization_space(std::int64_t entries, int analysisLA, int estimatedFactorLA) {
    // With an LA of at least 2 NE the object's factorization gets the whole request.
    const double wanted = std::max(kFactorMargin * estimatedFactorLA, 2.0 * static_cast<double>(entries));
    return analysisLA >= wanted ? 0 : clamp_to_int(wanted);
}

}  // namespace kelsparse::service
