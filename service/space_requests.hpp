// The space (LA) a client asks of the object for an analysis and for the factorization after it:
// enough that neither compresses its working storage again and again, nor is refused for want of
// space and repeated. Every client of the object sizes its calls here.
#pragma once

#include <cstdint>

namespace kelsparse::service {

// LA for the analysis of NE entries (KS30ADX): enough that the analysis, whose space need starts at
// 2 NE, works with twice that and does not compress its working storage again and again. The
// object gives the analysis about `kAnalysisShare` of the LA asked for (the rest of its integer
// region holds the matrix's column indices), so the request is larger.
int analysis_space(std::int64_t entries);

// LA to ask for (SetConfig) before the factorization, from the analysis's estimate INFO(4) of
// the factorization's need: 0 when the space of the analysis request `analysisLA` suffices,
// otherwise an LA with a margin over the estimate, so that the factorization is not refused for
// want of space and repeated.
int factorization_space(std::int64_t entries, int analysisLA, int estimatedFactorLA);

}  // namespace kelsparse::service
