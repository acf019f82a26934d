/*
 * Builds the list of matrix sources a benchmark runs: each MatrixSource holds a label, a flag that
 * is true for generated matrices, and a loader that reads or builds the matrix only when it is
 * called. parse_arguments fills Arguments from the command line, and sources_for turns them into
 * sources. Named paths, folders and "2d:K"/"3d:K" grid names are kept in the order given. With no
 * names, the .mtx files of a default folder come first, followed by the generated families. Names
 * that match nothing are reported and skipped.
 */
#include "bench/lib/inputs.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"

namespace kelsparse::bench {
namespace {

namespace fs = std::filesystem;

// Sizes of the generated families: small, medium and large for a default run of a few minutes.
constexpr int kGrid2d[] = {32, 64, 128};  // k x k grid: n = 1024, 4096, 16384
constexpr int kGrid3d[] = {10, 16, 20};   // k x k x k grid: n = 1000, 4096, 8000
constexpr int kCircuit[] = {2000, 10000, 40000, 100000};
constexpr int kLargeCircuit = 1000000;  // with --large: its analysis alone takes tens of seconds
// With --large, the grids where a multifrontal engine is meant to serve: the native analysis of the
// 2-D grid of order 160 000 alone takes about 15 s a run, which the default run cannot afford.
constexpr int kLargeGrid2d[] = {316, 400};  // n = 99 856, 160 000
constexpr int kLargeGrid3d[] = {40};        // n = 64 000
constexpr int kArrow[] = {10000, 46500};    // diagonal with a dense last row and column
constexpr int kDenseLines[] = {20000};      // sparse, with four dense rows and four dense columns
constexpr int kSmallBlocks[] = {20000};     // blocks of 1 to 6 rows: about 3.5 times as many rows

// The lambda captures the path by value, so the file is read each time the loader is called, not
// when the list is built.
MatrixSource file_source(const fs::path& path) {
    const std::string file = path.string();
    return {file, false, [file] { return tools::read_matrix_market(file); }};
}

// The listing is not recursive and takes only regular .mtx files. Sorting the paths keeps the run
// order the same whatever order the directory lists them in.
std::vector<MatrixSource> folder_sources(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".mtx") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<MatrixSource> sources;
    for (const fs::path& file : files) sources.push_back(file_source(file));
    return sources;
}

// Order of the list: the default grids, then the --large grids, then the circuits with the large
// circuit last among them, then arrow, dense lines and small blocks.
std::vector<MatrixSource> generated_sources(bool large) {
    std::vector<MatrixSource> sources;
    for (int k : kGrid2d) sources.push_back({"2-D grid", true, [k] { return tools::convection_diffusion_2d(k); }});
    for (int k : kGrid3d) sources.push_back({"3-D grid", true, [k] { return tools::convection_diffusion_3d(k); }});
    if (large) {
        for (int k : kLargeGrid2d) {
            sources.push_back({"2-D grid", true, [k] { return tools::convection_diffusion_2d(k); }});
        }
        for (int k : kLargeGrid3d) {
            sources.push_back({"3-D grid", true, [k] { return tools::convection_diffusion_3d(k); }});
        }
    }
    for (int n : kCircuit) sources.push_back({"circuit", true, [n] { return tools::circuit_like(n); }});
    if (large) sources.push_back({"circuit", true, [] { return tools::circuit_like(kLargeCircuit); }});
    for (int n : kArrow) sources.push_back({"arrow", true, [n] { return tools::arrow_last(n); }});
    for (int n : kDenseLines) sources.push_back({"dense lines", true, [n] { return tools::dense_lines(n, 4); }});
    for (int b : kSmallBlocks) sources.push_back({"small blocks", true, [b] { return tools::many_small_blocks(b); }});
    return sources;
}

// "2d:K" (the 2-D grid of order K^2) or "3d:K" (the 3-D grid of order K^3); nothing otherwise.
std::optional<MatrixSource> grid_source(const std::string& name) {
    // rfind(prefix, 0) is a prefix test. The size check rejects a bare "2d:" with no digits.
    if (name.size() < 4 || (name.rfind("2d:", 0) != 0 && name.rfind("3d:", 0) != 0)) return std::nullopt;
    char* end = nullptr;
    const long k = std::strtol(name.c_str() + 3, &end, 10);
    // The whole rest of the name must be digits, so "2d:12x" is rejected. K must lie in 2..2000;
    // "2d:50", for example, gives a grid of order 2500.
    if (end == name.c_str() + 3 || *end != '\0' || k < 2 || k > 2000) return std::nullopt;
    const int side = static_cast<int>(k);
    if (name[0] == '2') return MatrixSource{"2-D grid", true, [side] { return tools::convection_diffusion_2d(side); }};
    return MatrixSource{"3-D grid", true, [side] { return tools::convection_diffusion_3d(side); }};
}

}  // namespace

// Grid names are tested before the filesystem, so a file actually named "3d:10" is taken as a
// grid.
std::vector<MatrixSource> sources_from_paths(const std::vector<std::string>& paths, std::vector<std::string>& missing) {
    std::vector<MatrixSource> sources;
    for (const std::string& path : paths) {
        if (std::optional<MatrixSource> grid = grid_source(path)) {
            sources.push_back(std::move(*grid));
        } else if (fs::is_directory(path)) {
            std::vector<MatrixSource> inFolder = folder_sources(path);
            sources.insert(sources.end(), inFolder.begin(), inFolder.end());
        } else if (fs::exists(path)) {
            sources.push_back(file_source(path));
        } else {
            missing.push_back(path);
        }
    }
    return sources;
}

// An empty folder name means generated matrices only, with no note.
std::vector<MatrixSource> default_sources(const std::string& folder, std::string& note, bool large) {
    std::vector<MatrixSource> sources;
    if (folder.empty()) {
        // the generated matrices only
    } else if (fs::is_directory(folder)) {
        sources = folder_sources(folder);
    } else {
        // The note is set only when a folder is named but is not a directory. The generated
        // matrices still follow.
        note = "real test matrices not found (" + folder + "); running the generated matrices only";
    }
    std::vector<MatrixSource> generated = generated_sources(large);
    sources.insert(sources.end(), generated.begin(), generated.end());
    return sources;
}

// Returns false on an unknown "--" option, or on a missing or malformed value for --threads or
// --rows. Flags that appear more than once are simply set again.
bool parse_arguments(int argc, char** argv, Arguments& arguments, bool absolutePaths) {
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--csv") {
            arguments.csv = true;
        } else if (argument == "--large") {
            arguments.large = true;
        } else if (argument == "--generated") {
            arguments.generated = true;
        } else if (argument == "--threads") {
            if (k + 1 >= argc) return false;
            char* end = nullptr;
            // The value must be all digits and lie in 1..1024: "4x" and "0" both fail.
            const long threads = std::strtol(argv[++k], &end, 10);
            if (end == argv[k] || *end != '\0' || threads < 1 || threads > 1024) return false;
            arguments.threads = static_cast<int>(threads);
        } else if (argument == "--rows") {
            if (k + 1 >= argc) return false;
            std::string list = argv[++k];
            // The test first <= size takes the piece after the last comma, and empty pieces are
            // skipped. Trace for "a,,b": "a" is taken at comma 1, the empty piece at 2 is skipped,
            // then no comma is found, so comma is 4 and "b" is taken. first then becomes 5 and the
            // loop ends.
            for (std::size_t first = 0; first <= list.size();) {
                const std::size_t comma = std::min(list.find(',', first), list.size());
                if (comma > first) arguments.rows.push_back(list.substr(first, comma - first));
                first = comma + 1;
            }
            // Rows accumulate over repeated --rows options. Parsing fails only if none at all were
            // given.
            if (arguments.rows.empty()) return false;
        } else if (argument.rfind("--", 0) == 0) {
            return false;
        } else {
            // Grid names stay as written, because making them absolute would turn them into paths.
            // Real paths become absolute here, so they keep naming the same file if the working
            // directory changes later.
            const bool path = absolutePaths && !grid_source(argument);
            arguments.paths.push_back(path ? std::filesystem::absolute(argument).string() : argument);
        }
    }
    return true;
}

std::vector<MatrixSource> sources_for(const Arguments& arguments, const std::string& defaultFolder,
                                      std::ostream& messages) {
    // --generated matters only when no paths are named. It hands default_sources an empty folder,
    // so the real matrices are skipped.
    if (arguments.paths.empty()) {
        std::string note;
        std::vector<MatrixSource> found =
            default_sources(arguments.generated ? std::string() : defaultFolder, note, arguments.large);
        if (!note.empty()) messages << note << '\n';
        return found;
    }
    std::vector<std::string> missing;
    std::vector<MatrixSource> found = sources_from_paths(arguments.paths, missing);
    for (const std::string& path : missing) messages << "not found, skipped: " << path << '\n';
    return found;
}

}  // namespace kelsparse::bench
