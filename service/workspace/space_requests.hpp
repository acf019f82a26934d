// The space (LA) a client asks of the object for an analysis and for the factorization after it:
// enough that neither compresses its working storage again and again, nor is refused for want of
// space and repeated. Every client of the object sizes its calls here.
#pragma once

#include <cstdint>

namespace kelsparse::service {

// LA for the analysis (KS30ADX) of NE `entries` whose elimination is expected to hold about
// `expectedEntries` entries at its fullest (0: not known): twice the larger of that and the
// analysis's least need, 2 NE, so that the analysis neither runs short nor compresses its working
// storage again and again. The object gives the analysis about `kAnalysisShare` of the LA asked
// for (the rest of its integer region holds the matrix's column indices), so the request is larger.
int analysis_space(std::int64_t entries, std::int64_t expectedEntries = 0);

// What the elimination of a pattern is expected to hold at its fullest, from the entries of L + U
// of a fill-reducing symmetric ordering of the pattern of A + A^T (`symmetricFactorEntries`) and
// the share of the off-diagonal entries whose mirror is an entry (`patternSymmetry`, 0 to 1). For a
// pattern that is (nearly) symmetric the analysis's pivots follow the pattern and its fill is of
// the order of that of the symmetric ordering; for an unsymmetric one A + A^T has far more entries
// than A and its fill says little, so it counts only in the share of the pattern that is symmetric.
std::int64_t expected_analysis_entries(std::int64_t symmetricFactorEntries, double patternSymmetry);

// LA to ask for (SetConfig) before the factorization, from the analysis's estimate INFO(4) of
// the factorization's need: 0 when the space of the analysis request `analysisLA` suffices,
// otherwise an LA with a margin over the estimate, so that the factorization is not refused for
// want of space and repeated.
int factorization_space(std::int64_t entries, int analysisLA, int estimatedFactorLA);

}  // namespace kelsparse::service
