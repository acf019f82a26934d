// The server's command line: registration, unregistration and the silent option.
//
// The line is one string, program path included. On Linux it is the argument vector joined with
// single blanks, arguments unquoted (so an argument that holds blanks reads as several words).
//
// The scan finds the first "-" or "/" anywhere in the line; the token is the rest of the line after
// it. A token that begins with "s" and a blank sets silent. A token that is "UnregServer" or
// "RegServer" (the whole rest of the line), or begins with one of them and a blank, selects that
// action and ends the scan; otherwise the next "-" or "/" after the start of the token starts the
// next token. Letters compare in any case. So an option matches as a whole word only at the end of
// the line, "-" or "/" inside the program path start tokens that match nothing, and the option
// the component runtime adds when it starts a server ("-Embedding") matches nothing: the process serves.
// In UTF-8 the bytes of "-" and "/" never occur inside a multibyte character, so a byte scan is
// multibyte-aware.
#pragma once

#include <string>
#include <string_view>

namespace kelsparse::host {

enum class CommandAction { Serve, Register, Unregister };

struct CommandLineScan {
    CommandAction action = CommandAction::Serve;
    bool silent = false;  // set only by an "s" token before the action's token

    friend bool operator==(const CommandLineScan&, const CommandLineScan&) = default;
};

CommandLineScan scan_command_line(std::string_view line);

// Whether the line carries the option the component runtime adds when it starts a server
// ("-Embedding" or "/Embedding", any case, followed by a blank or the end of the line): such a
// process has a client waiting for it on the connection the runtime hands over.
bool names_runtime_option(std::string_view line);

// argv[0] .. argv[argc - 1] joined with single blanks.
std::string join_command_line(int argc, const char* const* argv);

}  // namespace kelsparse::host
