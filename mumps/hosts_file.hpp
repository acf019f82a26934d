// An OpenMPI hosts file as the job reads it: the host each line names.
#pragma once

#include <string>
#include <vector>

namespace kelsparse::mumps {

// The hosts of `hostsFile` by line (1-based as the file counts them: element k - 1 is line k; "" on
// lines that name none, comments removed); `readable` says whether the file could be opened.
std::vector<std::string> hosts_by_line(const std::string& hostsFile, bool& readable);

}  // namespace kelsparse::mumps
