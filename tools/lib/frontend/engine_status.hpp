// The statuses of IKelSparseEngine (EINFO) in words, for the reports, the error lines and the
// Python module's exceptions, and the names of the fill-reducing orderings.
#pragma once

#include <cstdint>
#include <string>

namespace kelsparse::command {

// The meaning of EINFO(1) with its detail: the host of `hostsFile` at line EINFO(3) for an
// unreachable host, the step and the setting that bounds it for a time-out, the reason of a start
// that failed; the engine's own code EINFO(2..3) only where the engine reported an error of its own.
std::string engine_status_text(const int* einfo, const std::string& hostsFile = "");

// The host named on line `line` (1-based) of an OpenMPI hosts file: the first word of that line;
// "" when the file cannot be read or has no such line.
std::string host_on_line(const std::string& hostsFile, int line);

// The name of a fill-reducing ordering of the distributed engine (kOrdering..., as ESTAT(7) gives
// it): "AMD", "AMF", "PORD", ...; "none" for 0 (the native engine) and any other value.
std::string ordering_name(std::int64_t ordering);

}  // namespace kelsparse::command
