/*
 * Reads the process table from /proc, afresh on each call, so a result holds only for that moment.
 * descendants_of builds a parent-to-children map from the stat of every numeric entry and walks it
 * down from one pid, which the keeper uses to find what to kill. The stat parse also gives a
 * process's name and whether it has ended, cmdline gives its arguments, and tcp_heard looks into a
 * process's TCP sockets through pidfd copies of its descriptors.
 */
#include "mumps/process_tree.hpp"

#include <dirent.h>
#include <linux/tcp.h>  // struct tcp_info with tcpi_bytes_received (glibc's lacks it)
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace kelsparse::mumps {
namespace {

// The state letter and the parent of `pid` from /proc/<pid>/stat; false when it has gone.
bool read_stat(int pid, char& state, int& parent, std::string* name = nullptr) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return false;
    // The name is in parentheses and may itself hold ')' or spaces, so the last ')' ends it; after
    // it come a space, the state letter, a space and the parent, e.g. "12 (a) b) S 7 ..." gives
    // name "a) b", state 'S', parent 7.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    // The parent's first digit must lie inside the line.
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return false;
    if (name != nullptr) *name = stat.substr(open + 1, close - open - 1);
    state = stat[close + 2];
    parent = std::atoi(stat.c_str() + close + 4);
    return true;
}

}  // namespace

std::vector<int> descendants_of(int pid) {
    std::multimap<int, int> children;
    if (DIR* proc = ::opendir("/proc"); proc != nullptr) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long child = std::strtol(entry->d_name, &end, 10);
            // Skips entries that are not wholly a number, such as "self".
            if (end == entry->d_name || *end != '\0') continue;
            char state = 0;
            int parent = 0;
            // A process that ended between readdir and this read is left out.
            if (read_stat(static_cast<int>(child), state, parent)) children.emplace(parent, static_cast<int>(child));
        }
        ::closedir(proc);
    }
    std::vector<int> below;
    // A stack walk down the map, so grandchildren and deeper are found as well; a pid without
    // children gives an empty list.
    std::vector<int> open{pid};
    while (!open.empty()) {
        const int parent = open.back();
        open.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            below.push_back(it->second);
            open.push_back(it->second);
        }
    }
    return below;
}

std::string command_name(int pid) {
    char state = 0;
    int parent = 0;
    std::string name;
    return read_stat(pid, state, parent, &name) ? name : std::string();
}

std::vector<std::string> command_arguments(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        // Splits on NUL; a final piece without a NUL is kept, and a trailing NUL adds no empty
        // argument, e.g. "a\0b\0" gives {a, b}.
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

int process_handle(int pid) {
    // -1 when the process cannot be opened.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // pidfds are close-on-exec
}

bool process_ended(int pid) {
    char state = 0;
    int parent = 0;
    // A process that cannot be read, a zombie ('Z') or a dead one ('X') counts as ended.
    return !read_stat(pid, state, parent) || state == 'Z' || state == 'X';
}

TcpHeard tcp_heard(int pid) {
    const int handle = process_handle(pid);
    // The handle is needed to copy descriptors with pidfd_getfd.
    if (handle < 0) return TcpHeard::Unknown;
    TcpHeard heard = TcpHeard::Unknown;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // Only descriptors whose link names a socket are looked at.
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:[", 0) != 0) continue;
        const std::string number = entry.path().filename().string();  // outlives the parse below
        char* end = nullptr;
        const long target = std::strtol(number.c_str(), &end, 10);
        // Skips entry names that are not wholly a number.
        if (*end != '\0') continue;
        // A copy of the process's descriptor (its socket, shared): the counters of the connection.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, handle, static_cast<int>(target), 0));
        if (fd < 0) continue;
        int family = 0, type = 0;
        socklen_t familyLength = sizeof family, typeLength = sizeof type;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        const bool tcp = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &familyLength) == 0 &&
                         ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
                         (family == AF_INET || family == AF_INET6) && type == SOCK_STREAM;
        // The counter is used only when the kernel filled tcp_info as far as tcpi_bytes_received.
        if (tcp && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 &&
            infoLength >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            // Something, once set, stays for the remaining sockets; Nothing needs at least one TCP
            // socket with the counter read and none that received bytes.
            if (info.tcpi_bytes_received > 0) heard = TcpHeard::Something;
            if (heard == TcpHeard::Unknown) heard = TcpHeard::Nothing;
        }
        ::close(fd);
    }
    ::close(handle);
    // Unknown when no TCP socket could be read.
    return heard;
}

}  // namespace kelsparse::mumps
