#include "mumps/process_tree.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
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
    const std::size_t open = stat.find('('), close = stat.rfind(')');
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
            if (end == entry->d_name || *end != '\0') continue;
            char state = 0;
            int parent = 0;
            if (read_stat(static_cast<int>(child), state, parent)) children.emplace(parent, static_cast<int>(child));
        }
        ::closedir(proc);
    }
    std::vector<int> below;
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
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

int process_handle(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // pidfds are close-on-exec
}

bool process_ended(int pid) {
    char state = 0;
    int parent = 0;
    return !read_stat(pid, state, parent) || state == 'Z' || state == 'X';
}

}  // namespace kelsparse::mumps
