// Starting a registered server: the command line stored in the registry split into words, and the
// program started directly (no shell) with the server's end of the connection as descriptor 3.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelsparse::platform {

// The descriptor on which a started server finds its connection, and the environment variable
// that tells it so.
constexpr int kServerConnectionDescriptor = 3;
constexpr const char* kServerConnectionVariable = "KELSPARSE_RUNTIME_FD";

// A fresh server touches tens of megabytes for its first call; on transparent huge pages that is
// one page fault per 2 MiB instead of 512 (in a virtual machine a small page's fault can cost
// 20 microseconds, the whole first call's arithmetic over again). The server's malloc is asked for them through glibc's
// tunables: `with_huge_page_malloc` returns "GLIBC_TUNABLES=..." with the setting added to
// `tunables` (the variable's value in this process, or null), unless that already sets it.
constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
constexpr const char* kHugePageMallocTunable = "glibc.malloc.hugetlb";
std::string with_huge_page_malloc(const char* tunables);

// Splits a command line as the registry stores it: words separated by blanks or tabs; a double
// quote starts or ends a quoted part, in which blanks belong to the word; two quotes in a row
// inside a quoted part give one quote character. An empty result means an empty line.
std::vector<std::string> split_command_line(std::string_view line);

// Why this process cannot serve the connection the runtime hands to a server it starts: "" when
// kServerConnectionVariable names kServerConnectionDescriptor and that is a socket; otherwise what
// is wrong ("descriptor 3 is not open", ...). Changes nothing.
std::string server_connection_problem();

// Starts `words[0]` (an absolute path) with the further words as arguments, standard input, output
// and error on /dev/null (nothing of this process's), `connection` as descriptor 3 and no other
// descriptor of this process, and the environment of this process with kServerConnectionVariable
// added and kTunablesVariable as with_huge_page_malloc makes it. Returns the process id, or -1 (with errno) when the
// program could not be started. A started process is reaped by a thread of its own when it ends, so it never stays a
// zombie.
int start_server_process(const std::vector<std::string>& words, int connection);

// Ends process `pid` of start_server_process with SIGKILL (a stopped process too) and waits until
// its reaping thread has reaped it, at most kEndWait.
constexpr std::chrono::milliseconds kEndWait{5000};
void end_server_process(int pid);

}  // namespace kelsparse::platform
