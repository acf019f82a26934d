// What solving a matrix of a given size asks of the machine, worked out before anything of that size
// is allocated: the interface's 32-bit lengths, the memory of the front end and of the solver object,
// and the space (LA) to give the analysis and the factorization. The command and the Python module
// both size their runs here.
#pragma once

#include <cstdint>
#include <string>

#include "service/workspace/space_requests.hpp"

namespace kelsparse::tools {

// The size of a problem as declared (a file's size line, a Python matrix's shape): M rows, N
// columns, NE entries, not yet checked against anything.
struct ProblemSize {
    std::int64_t m = 0;
    std::int64_t n = 0;
    std::int64_t entries = 0;
};

// The physical memory of the machine in bytes (0 when it cannot be read).
std::uint64_t physical_memory_bytes();

// The fewest bytes a run on `size` needs: the coordinate matrix and the vectors of the front end,
// and the solver object's work arrays (KEEP, W, IW) and its matrix space for the smallest LA the
// analysis accepts (2 NE). The factors need more; this is a lower bound.
std::uint64_t least_memory_bytes(const ProblemSize& size);

// Why `size` cannot be solved on this machine, naming the figure: "" when it can. A length beyond
// the interface's 32-bit integers (M + 9 N for KEEP, 6 M + 3 N for IW, 2 NE for LA), or a least
// memory beyond the machine's physical memory `memoryBytes`.
std::string size_refusal(const ProblemSize& size, std::uint64_t memoryBytes = physical_memory_bytes());

// The space requests of the analysis and the factorization, as every client of the object sizes them.
using service::analysis_space;
using service::expected_analysis_entries;
using service::factorization_space;

}  // namespace kelsparse::tools
