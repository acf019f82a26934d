// Matrix Market reader: coordinate format; real, integer and pattern values (pattern entries get
// deterministic pseudo-random values); general, symmetric and skew-symmetric storage (expanded to
// the full matrix).
#pragma once

#include <stdexcept>
#include <string>

#include "tools/lib/matrix.hpp"

namespace kelsparse::tools {

// Raised for a file that cannot be read; the message names the file and, where there is one, the line.
class MatrixMarketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

CoordinateMatrix read_matrix_market(const std::string& path);

}  // namespace kelsparse::tools
