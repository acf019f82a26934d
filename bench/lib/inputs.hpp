// The matrices to run: files and folders of Matrix Market files named on the command line, or by
// default the real test matrices (when their folder is present) and the generated families.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/lib/matrix.hpp"

namespace kelsparse::bench {

// A matrix that is loaded (read or generated) only when its turn comes.
struct MatrixSource {
    std::string label;
    bool generated = false;
    std::function<tools::CoordinateMatrix()> load;
};

// Every .mtx file of each folder (sorted by name) and each file as given. Paths that do not exist
// are reported in missing.
std::vector<MatrixSource> sources_from_paths(const std::vector<std::string>& paths, std::vector<std::string>& missing);

// The real test matrices of folder (nothing, with a message in note, when it is absent), then the
// generated families: 2-D and 3-D convection-diffusion and circuit-like matrices at a few sizes.
std::vector<MatrixSource> default_sources(const std::string& folder, std::string& note);

}  // namespace kelsparse::bench
