// The matrices to run: files and folders of Matrix Market files named on the command line, or by
// default the real test matrices (when their folder is present) and the generated families.
#pragma once

#include <functional>
#include <ostream>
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

// Every .mtx file of each folder (sorted by name), each file as given, and the generated grids named
// "2d:K" (the 2-D convection-diffusion grid of order K^2) and "3d:K" (the 3-D grid of order K^3).
// Paths that do not exist are reported in missing.
std::vector<MatrixSource> sources_from_paths(const std::vector<std::string>& paths, std::vector<std::string>& missing);

// The real test matrices of folder (nothing, with a message in note, when it is absent), then the
// generated families: 2-D and 3-D convection-diffusion and circuit-like matrices at a few sizes (the
// circuit-like one up to order 10^5, and 10^6 with `large`).
std::vector<MatrixSource> default_sources(const std::string& folder, std::string& note, bool large = false);

// The command line of the benchmark programs:
// `[--csv] [--threads N] [--large] [--generated] [--rows NAME,...] [FILES, FOLDERS or 2d:K, 3d:K...]`.
struct Arguments {
    bool csv = false;
    int threads = 0;                // --threads N: the kernel's thread count; 0 leaves its default
    bool large = false;             // --large: the default set gains the circuit-like matrix of order 10^6 and
                                    // the 2-D and 3-D grids of order 10^5 to 1.6 10^5
    bool generated = false;         // --generated: the default set without the real matrices
    std::vector<std::string> rows;  // --rows NAME,...: only these solvers (all when empty)
    std::vector<std::string> paths;
};

// False on an unknown option. With `absolutePaths` the paths are made absolute first (for a
// program that changes its working directory).
bool parse_arguments(int argc, char** argv, Arguments& arguments, bool absolutePaths = false);

// The matrices the arguments name, or the default set of `defaultFolder` when they name none;
// paths that do not exist and a missing default folder are reported on `messages`.
std::vector<MatrixSource> sources_for(const Arguments& arguments, const std::string& defaultFolder,
                                      std::ostream& messages);

}  // namespace kelsparse::bench
