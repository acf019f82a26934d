/*
 * Checks the command-line scan of the host: a table of whole command lines, each with the action
 * and silent flag its scan must yield, and argv arrays joined back into one line with single
 * blanks.
 */
#include "server/command_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelsparse::host {
namespace {

// Short names keep each row of the case table on one line.
constexpr CommandAction Serve = CommandAction::Serve;
constexpr CommandAction Register = CommandAction::Register;
constexpr CommandAction Unregister = CommandAction::Unregister;

// One line to scan, with the action and silent flag expected from it; no other field of the scan
// is compared.
struct ScanCase {
    std::string line;
    CommandLineScan expected;
};

TEST(CommandLineScan, FindsOptionsAsTheRestOfTheLine) {
    const std::string program = "/opt/kelsparse/KelSparseExe";
    // The path is scanned with the options, so "-s " inside it counts as silent, and "-s" sets
    // silent only when a blank follows it and it comes before the action option.
    const ScanCase cases[] = {
        {"", {Serve, false}},
        {program, {Serve, false}},  // "/" in the path starts tokens that match nothing
        {program + " /RegServer", {Register, false}},
        {program + " -regserver", {Register, false}},
        {program + " -REGSERVER trailing words", {Register, false}},
        {program + " -RegServer  ", {Register, false}},
        {program + " -s -RegServer", {Register, true}},
        {program + " -RegServer -s", {Register, false}},  // silent counts only before the option
        {program + " -s", {Serve, false}},                // "s" needs a blank after it
        {program + " -s -Embedding", {Serve, true}},
        {program + " -Embedding", {Serve, false}},  // the option the runtime adds
        {program + " /RegServerX", {Serve, false}},
        {program + " -sRegServer", {Serve, false}},
        {program + " RegServer", {Serve, false}},
        {program + " -UnregServer -RegServer", {Unregister, false}},
        {program + " /S /unREGserver", {Unregister, true}},
        {program + " -UnregServerX -RegServer", {Register, false}},
        {program + " --RegServer", {Register, false}},                 // the second "-" starts a token of its own
        {"/opt/kel-s dir/KelSparseExe -RegServer", {Register, true}},  // "-s " inside the path
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandLineScan scan = scan_command_line(c.line);
        EXPECT_EQ(scan.action, c.expected.action);
        EXPECT_EQ(scan.silent, c.expected.silent);
    }
}

TEST(CommandLineScan, JoinsArgumentsWithSingleBlanks) {
    const char* const argv[] = {"/opt/k/KelSparseExe", "-s", "two words", "-RegServer"};
    // "two words" comes back unquoted: an argument containing a blank is joined as it stands.
    EXPECT_EQ(join_command_line(4, argv), "/opt/k/KelSparseExe -s two words -RegServer");
    // argc bounds how many entries are read, so a count of zero gives the empty string.
    EXPECT_EQ(join_command_line(1, argv), "/opt/k/KelSparseExe");
    EXPECT_EQ(join_command_line(0, argv), "");
}

}  // namespace
}  // namespace kelsparse::host
