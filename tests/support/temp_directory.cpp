/*
 * Makes a unique directory from a mkdtemp pattern under temp_path, switches into it, and on
 * destruction switches back and deletes it; read resolves names against that directory.
 */
#include "tests/support/temp_directory.hpp"

#include <stdlib.h>

#include <stdexcept>

#include "tests/support/test_matrices.hpp"

namespace kelsparse::test {

TemporaryWorkingDirectory::TemporaryWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = temp_path("kelsparse_cwd") + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
    std::filesystem::current_path(path_);
}

TemporaryWorkingDirectory::~TemporaryWorkingDirectory() {
    std::error_code error;
    // The error_code overloads keep the destructor from throwing; leaving first means the removed
    // directory is never the current one.
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
}

std::string TemporaryWorkingDirectory::read(const std::string& name) const {
    return read_file((path_ / name).string());
}

}  // namespace kelsparse::test
