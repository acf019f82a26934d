/*
 * Helpers shared by the tests: finding the real matrices folder and reading a matrix from it,
 * making temporary file paths, reading whole files and golden files, and capturing what a kernel
 * routine writes to its message units. captured_units builds on temp_path and read_file: it opens
 * the unit on a fresh path, points both ICNTL entries at it, runs the body, closes the unit, reads
 * the file and removes it.
 */
#include "tests/support/test_matrices.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kelsparse/diag.hpp"
#include "tools/lib/matrix_market.hpp"

namespace kelsparse::test {

std::string matrices_dir() {
    std::error_code error;
    // The error_code overload keeps a missing or unreadable folder from throwing; any error counts
    // as absent and gives "".
    return std::filesystem::is_directory(KELSPARSE_MATRICES_DIR, error) ? std::string(KELSPARSE_MATRICES_DIR) : "";
}

std::vector<std::string> real_matrix_files() {
    std::vector<std::string> files;
    const std::string dir = matrices_dir();
    if (dir.empty()) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".mtx") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

tools::CoordinateMatrix real_matrix(const std::string& name) {
    return tools::read_matrix_market(matrices_dir() + "/" + name + ".mtx");
}

std::string temp_path(const std::string& stem) {
    // The counter and the process id together keep paths distinct between threads of this process
    // and between test processes run side by side: stem "units" gives units_<pid>_0, then
    // units_<pid>_1.
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
        .string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // When the file could not be opened, the stream yields no characters, so the result stays ""
    // and callers read "" as missing.
    content << in.rdbuf();
    return content.str();
}

std::string golden_file(const std::string& name) {
    const std::string path = std::string(KELSPARSE_TEST_DATA_DIR) + "/" + name;
    std::string text = read_file(path);
    if (text.empty()) ADD_FAILURE() << "golden file missing or empty: " << path;
    return text;
}

std::string captured_units(int* icntl, int unit, const std::function<void()>& body) {
    const std::string path = temp_path("units");
    open_log_unit(unit, path.c_str());
    icntl[0] = icntl[1] = unit;
    body();
    close_log_unit(unit);
    std::string text = read_file(path);
    std::remove(path.c_str());
    return text;
}

}  // namespace kelsparse::test
