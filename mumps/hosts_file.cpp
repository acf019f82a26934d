/*
 * Reads a hosts file line by line, keeping each line's first whitespace-separated word once any
 * '#' comment is cut off.
 */
#include "mumps/hosts_file.hpp"

#include <fstream>
#include <sstream>

namespace kelsparse::mumps {

std::vector<std::string> hosts_by_line(const std::string& hostsFile, bool& readable) {
    std::ifstream file(hostsFile);
    readable = file.good();
    std::vector<std::string> hosts;
    std::string line;
    while (std::getline(file, line)) {
        if (const std::size_t comment = line.find('#'); comment != std::string::npos) line.erase(comment);
        std::istringstream words(line);
        std::string host;
        words >> host;
        // An empty host is still pushed, so element k - 1 stays line k.
        hosts.push_back(host);
    }
    return hosts;
}

}  // namespace kelsparse::mumps
