// A fresh temporary directory made the current one for the life of the object.
#pragma once

#include <filesystem>
#include <string>

namespace kelsparse::test {

class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory();
    ~TemporaryWorkingDirectory();  // returns to the previous directory and removes this one
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
    TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The content of a file in this directory ("" when missing).
    std::string read(const std::string& name) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace kelsparse::test
