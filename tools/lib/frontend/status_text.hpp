// The meaning of an INFO(1) status of the block-triangular methods in words, for the report and
// the error line.
#pragma once

#include <string>

namespace kelsparse::command {

enum class Ks30Routine { Analyse, Factorize, Solve };

// `INFO` is the method's INFO(1..20) as returned (the text quotes the entries that explain the
// status, such as the structural rank); N is the number of columns.
std::string ks30_status_text(Ks30Routine routine, const int* INFO, int N);

}  // namespace kelsparse::command
