// Clients of a service object in the same process: a server lock that counts, the creation of an
// object behind IKelSparse, and the arrays a client keeps to drive each kernel family through it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/service.hpp"
#include "platform/virtual_memory.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::test {

// The server module's lock count.
class CountingServerLock final : public service::ServerLock {
public:
    long Lock() override { return ++count; }
    long Unlock() override { return --count; }
    long count = 0;
};

// A new service object behind IKelSparse (null when the creation failed).
IKelSparse* create_solver(service::ServerLock& lock,
                          platform::VirtualMemory& memory = platform::process_virtual_memory());

// The summary lines of the service's calls (those that start with "KS") in `log`, in order, each
// with its line feed: the log without its configuration and release lines.
std::string summary_lines(const std::string& log);

// The KS20 methods on one matrix, with the default controls at print level 0.
struct Ks20Client {
    explicit Ks20Client(const tools::CoordinateMatrix& matrix);

    tools::CoordinateMatrix coordinate;
    tools::ColumnMatrix a;
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    std::vector<int> iq, ip, ifirst;
    int np = 0;
    std::array<int, kKs20InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};
    std::array<int, kKs20InfoLength> solveInfo{};

    // KS20ADX with IQ set to the column starts.
    void analyse(IKelSparse& solver, int la);
    // KS20BDX with the current values of `a`, the column order and NP of the analysis.
    void factorize(IKelSparse& solver, int job);
    // KS20CDX: A x = b or A^T x = b; INFO of the call in solveInfo.
    std::vector<double> solve(IKelSparse& solver, const std::vector<double>& b, bool transposed);
    // Scaled residuals of both solves for consistent right-hand sides.
    std::pair<double, double> residuals(IKelSparse& solver);
};

// The KS30 methods on one matrix in coordinate form, with the default controls at print level 0.
struct Ks30Client {
    explicit Ks30Client(const tools::CoordinateMatrix& matrix);

    tools::CoordinateMatrix a;
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    std::vector<int> keep;  // M+N: the permutations given with JOB = 2
    std::vector<int> iw;    // N: the changed-column flags of ICNTL(8)
    std::array<int, kKs30InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};

    void analyse(IKelSparse& solver, int job, int la);
    // KS30BDX with `values` in the input entry order.
    void factorize(IKelSparse& solver, int job, const std::vector<double>& values);
    void factorize(IKelSparse& solver, int job) { factorize(solver, job, a.values); }
    // KS30CDX on a copy of `rhs` (JOB >= 2 overwrites it): the solution of A x = b or A^T x = b,
    // with ERR and INFO of the call in error and solveInfo.
    std::vector<double> solve(IKelSparse& solver, const std::vector<double>& rhs, bool transposed, int job);
    std::array<double, 3> error{};
    std::array<int, kKs30InfoLength> solveInfo{};
    // KS21ADX: the rank, with the rows and columns that carry it.
    struct Rank {
        int rank = -1;
        std::vector<int> rows, cols;
    };
    Rank rank(IKelSparse& solver) const;
};

}  // namespace kelsparse::test
