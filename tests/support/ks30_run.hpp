// Runs the block-triangular driver (KS30AD, then KS30BD as often as wanted) on a coordinate matrix
// with arrays owned by the test, so that tests can analyse, factorize and read the stored factors
// in a few lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::test {

struct Ks30Run {
    tools::CoordinateMatrix input;
    int m = 0, n = 0, ne = 0, la = 0;
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    std::vector<double> a, w;
    std::vector<int> irn, jcn, keep, iw;
    std::array<int, kKs30InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};

    int& ICNTL(int k) { return icntl[static_cast<std::size_t>(k - 1)]; }
    double& CNTL(int k) { return cntl[static_cast<std::size_t>(k - 1)]; }
    int INFO(int k) const { return info[static_cast<std::size_t>(k - 1)]; }
    Ks30Keep view() { return Ks30Keep(keep.data(), m, n); }
    int NB() { return view().NB(); }

    // Sets LA and sizes A, IRN and JCN; keeps what they hold as far as it fits.
    void resize(int length);
    // KS30AD on the input entries, again with LA = max(INFO(3), 2*LA) while it reports -3 (the
    // permutations of JOB = 2 and the flags of ICNTL(8) are given again each time). Returns the
    // number of calls.
    int analyse(int job = 1);
    // One KS30BD call with `values` in the input entry order.
    void factorize(int job, const std::vector<double>& values);
    void factorize(int job) { factorize(job, input.values); }
    // KS30BD until it does not report -3, with LA = max(INFO(4), 2*LA) in between. Returns the
    // number of calls.
    int factorize_growing(int job, const std::vector<double>& values);
    int factorize_growing(int job) { return factorize_growing(job, input.values); }
};

// A run with the default controls at print level 0 and LA = `laPerEntry` * NE. IW(1..N) (the
// changed-column flags of ICNTL(8)) and KEEP(1..M+N) (the permutations of JOB = 2) start as 1 and 0.
Ks30Run make_ks30_run(const tools::CoordinateMatrix& a, int laPerEntry = 3);

// The nonzeros of a matrix written out row by row, as entries column by column.
tools::CoordinateMatrix from_dense(const std::vector<std::vector<double>>& rows);

// The m by n matrix of the entries (row, column, value), in this order.
tools::CoordinateMatrix from_triples(int m, int n, const std::vector<std::tuple<int, int, double>>& entries);

// The square diagonal blocks `blocks` in this order, coupled upwards (four entries from each block
// into the rows of the blocks before it, each place once), with rows and columns scrambled so that
// the analysis has to find the blocks again.
tools::CoordinateMatrix coupled_blocks(const std::vector<tools::CoordinateMatrix>& blocks, std::uint64_t seed);

// Runs `body` with both message units of `run` on a temporary file at print level `level` and
// returns what reached the file.
std::string captured_messages(Ks30Run& run, int level, const std::function<void()>& body);

}  // namespace kelsparse::test
