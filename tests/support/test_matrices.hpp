// Access to the real test matrices beside the project, and small helpers shared by the tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/lib/matrix.hpp"

namespace kelsparse::test {

// The folder of real matrices, or "" when it is absent.
std::string matrices_dir();
// Every .mtx file of that folder, sorted by name (empty when the folder is absent).
std::vector<std::string> real_matrix_files();
// Reads one real matrix by its base name (for example "west0479").
tools::CoordinateMatrix real_matrix(const std::string& name);

// A temporary file path unique to this process; removed by the caller.
std::string temp_path(const std::string& stem);
// The whole content of a file ("" when missing).
std::string read_file(const std::string& path);
// The whole content of the golden file `name` of tests/data (the expected output of a kernel
// routine, byte for byte); a missing or empty file fails the test.
std::string golden_file(const std::string& name);

// What a kernel routine writes while `body` runs, with both of its message units (ICNTL(1) and
// ICNTL(2) of `icntl`) set to `unit`, opened on one temporary file; the print level is the caller's.
// Dumps print the unit numbers, so each test keeps its own.
std::string captured_units(int* icntl, int unit, const std::function<void()>& body);

}  // namespace kelsparse::test

// Skips the current test with a message when the real matrices are absent.
#define KELSPARSE_REQUIRE_REAL_MATRICES()                                                          \
    do {                                                                                            \
        if (::kelsparse::test::matrices_dir().empty())                                           \
            GTEST_SKIP() << "real test matrices not found (" KELSPARSE_MATRICES_DIR "); skipped"; \
    } while (0)
