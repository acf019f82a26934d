/*
 * Turns a registered command line into a running server. split_command_line gives the words and
 * start_server_process starts words[0] directly, with the connection on descriptor 3, standard
 * streams on /dev/null and a rebuilt environment. Each started process gets a detached thread that
 * reaps it. end_server_process kills such a process and polls until that thread has reaped it, so
 * it should only be given ids returned by start_server_process.
 */
#include "platform/server_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// The environment of this process, which start_server_process copies entry by entry.
extern char** environ;

namespace kelsparse::platform {

// Example: the line "x""y" z gives two words, x"y and z. Inside quotes the pair "" adds one quote,
// and the next quote before the blank ends the quoted part.
std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {  // "" inside quotes: one quote
                word += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            // Set for quotes too, so that a bare "" still yields one empty word at the end.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string with_huge_page_malloc(const char* tunables) {
    std::string value = tunables != nullptr ? tunables : "";
    // A setting the user made stays as it is.
    if (value.find(kHugePageMallocTunable) == std::string::npos) {
        // Any value that already contains the tunable's name is kept unchanged. A null value gives
        // glibc.malloc.hugetlb=1, and a value such as a=1 becomes a=1:glibc.malloc.hugetlb=1.
        value += std::string(value.empty() ? "" : ":") + kHugePageMallocTunable + "=1";
    }
    return std::string(kTunablesVariable) + "=" + value;
}

std::string server_connection_problem() {
    const std::string descriptor = "descriptor " + std::to_string(kServerConnectionDescriptor);
    const char* value = std::getenv(kServerConnectionVariable);
    if (value == nullptr) return std::string(kServerConnectionVariable) + " is not set";
    // The texts are compared exactly, so a value such as 03 is reported as naming something else.
    if (std::string(value) != std::to_string(kServerConnectionDescriptor)) {
        return std::string(kServerConnectionVariable) + " names " + value + ", not " + descriptor;
    }
    struct stat status {};
    if (::fstat(kServerConnectionDescriptor, &status) != 0) return descriptor + " is not open";
    if (!S_ISSOCK(status.st_mode)) return descriptor + " is not a socket";
    return {};
}

int start_server_process(const std::vector<std::string>& words, int connection) {
    // posix_spawn does not search PATH, so anything but an absolute path fails here with ENOENT
    // before any descriptor is touched.
    if (words.empty() || words[0].empty() || words[0][0] != '/') {
        errno = ENOENT;
        return -1;
    }
    // Descriptor 3 must be a copy without close-on-exec: the connection is moved out of the way
    // first when it happens to be descriptor 3 itself.
    int source = connection;
    if (source == kServerConnectionDescriptor) {
        source = ::fcntl(connection, F_DUPFD_CLOEXEC, kServerConnectionDescriptor + 1);
        if (source < 0) return -1;
    }

    std::vector<char*> argv;
    // The pointers borrow the strings of `words`; the const_cast only fits the C signature.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    const std::string variable =
        std::string(kServerConnectionVariable) + "=" + std::to_string(kServerConnectionDescriptor);
    const std::string tunables = with_huge_page_malloc(std::getenv(kTunablesVariable));
    std::vector<char*> envp;
    const std::size_t prefix = std::strlen(kServerConnectionVariable) + 1;
    const std::size_t tunablesPrefix = std::strlen(kTunablesVariable);
    // Each inherited entry starting with the variable name plus "=", and each GLIBC_TUNABLES=
    // entry, is dropped. Both are then appended once, so the child sees exactly one of each.
    for (char** e = environ; *e != nullptr; ++e) {
        const bool tunablesEntry =
            std::strncmp(*e, kTunablesVariable, tunablesPrefix) == 0 && (*e)[tunablesPrefix] == '=';
        if (std::strncmp(*e, variable.c_str(), prefix) != 0 && !tunablesEntry) envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(const_cast<char*>(tunables.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error on /dev/null, never the client's: a server outlives its
    // client by seconds, and a pipe that reads the client's output must end with the client.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // This runs after the open above, so standard error also goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, source, kServerConnectionDescriptor);
    // This closes every descriptor from 4 upward in the child, the moved copy of the connection
    // included.
    posix_spawn_file_actions_addclosefrom_np(&actions, kServerConnectionDescriptor + 1);
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The copy made above is closed whether the spawn succeeded or not.
    if (source != connection) ::close(source);
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    // The loop retries only on EINTR, so any other waitpid failure ends the thread.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

void end_server_process(int pid) {
    // Ids of 0 or below would signal whole process groups, so they are ignored. A failing kill,
    // such as for an already reaped process, returns at once.
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return;
    // Reaped once kill() no longer finds it (a process that has ended but was not reaped still counts).
    const auto end = std::chrono::steady_clock::now() + kEndWait;
    // Polls every millisecond for at most kEndWait and returns even if the process is still found.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kelsparse::platform
