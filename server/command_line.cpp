/*
 * Finds options in one command-line string by searching for "-" or "/" and comparing the text
 * after each with ASCII letters folded to lower case.
 */
#include "server/command_line.hpp"

namespace kelsparse::host {
namespace {

constexpr std::string_view kOptionStarts = "-/";
constexpr std::string_view kRuntimeOption = "Embedding";

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z fold; every other byte, including each byte of a multibyte character, must
        // match exactly.
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The token is the option itself, or begins with the option and a blank.
bool names_option(std::string_view token, std::string_view option) {
    if (token.size() == option.size()) return same_letters(token, option);
    // A longer token matches only with a blank right after the option, so "RegServerX" matches
    // nothing while "RegServer /s" selects registration.
    return token.size() > option.size() && same_letters(token.substr(0, option.size()), option) &&
           token[option.size()] == ' ';
}

}  // namespace

bool names_runtime_option(std::string_view line) {
    for (std::size_t start = line.find_first_of(kOptionStarts); start != std::string_view::npos;
         start = line.find_first_of(kOptionStarts, start + 1)) {
        if (names_option(line.substr(start + 1), kRuntimeOption)) return true;
    }
    return false;
}

CommandLineScan scan_command_line(std::string_view line) {
    CommandLineScan scan;
    std::size_t start = line.find_first_of(kOptionStarts);
    while (start != std::string_view::npos) {
        const std::size_t tokenStart = start + 1;
        const std::string_view token = line.substr(tokenStart);
        // Needs both bytes, so "-s" at the very end of the line, with no blank after it, does not
        // set silent.
        if (token.size() >= 2 && same_letters(token.substr(0, 2), "s ")) scan.silent = true;
        if (names_option(token, "UnregServer")) {
            scan.action = CommandAction::Unregister;
            return scan;
        }
        if (names_option(token, "RegServer")) {
            scan.action = CommandAction::Register;
            return scan;
        }
        // Searching from the token's start lets a "-" or "/" inside it begin the next token: in
        // "prog -a/RegServer" the token "a/RegServer" fails, then "RegServer" matches.
        start = line.find_first_of(kOptionStarts, tokenStart);
    }
    return scan;
}

std::string join_command_line(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace kelsparse::host
