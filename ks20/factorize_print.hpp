// The listing of stored KS20 factors, shared by the exit dump of KS20BD and the entry dump of
// KS20CD: for each position its U part (from position 2 on) and its L part as (value, index) pairs,
// then the full part with its pivot record and its rows.
#pragma once

#include "kelsparse/diag.hpp"

namespace kelsparse {

void ks20_print_factors(diag::Writer& w, int N, int NP, const double* FACT, const int* IRNF, const int* IPTRL,
                        const int* IPTRU);

}  // namespace kelsparse
