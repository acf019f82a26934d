// Every method is expected to return S_OK, whatever the outcome of its kernel call.
#include "tests/support/service_clients.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/ks20_run.hpp"

namespace kelsparse::test {

// Creates the object with no outer object; any result but S_OK gives null, otherwise the out
// pointer is cast to the interface.
IKelSparse* create_solver(service::ServerLock& lock, platform::VirtualMemory& memory) {
    void* object = nullptr;
    if (service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock, memory) != S_OK) return nullptr;
    return static_cast<IKelSparse*>(object);
}

std::string summary_lines(const std::string& log) {
    std::string lines;
    // Walks the log one line at a time; each line is kept with its line feed, since the count
    // reaches one past the feed.
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        const std::string line = log.substr(start, end - start + 1);
        // rfind with position 0 only tests whether the line begins with "KS".
        if (line.rfind("KS", 0) == 0) lines += line;
        // Once no line feed follows, start jumps to the end and the loop stops.
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

// The coordinate copy is kept for building right-hand sides and residuals; the column form is what
// the KS20 kernels read.
Ks20Client::Ks20Client(const tools::CoordinateMatrix& matrix) : coordinate(matrix), a(tools::to_columns(matrix)) {
    ks20_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;  // silent
    ip.assign(static_cast<std::size_t>(a.m), 0);
    ifirst.assign(static_cast<std::size_t>(a.n), 0);
}

void Ks20Client::analyse(IKelSparse& solver, int la) {
    // IQ gets the column starts without the last entry (the end of the last column), so it holds
    // exactly N values, one per column.
    iq.assign(a.colStart.begin(), a.colStart.end() - 1);
    EXPECT_EQ(solver.KS20ADX(a.m, a.n, a.entries(), la, a.values.data(), a.rowIndex.data(), nullptr, iq.data(),
                             cntl.data(), icntl.data(), ip.data(), &np, ifirst.data(), info.data(), rinfo.data()),
              S_OK);
}

void Ks20Client::factorize(IKelSparse& solver, int job) {
    // Reads iq and np as analyse left them, so analyse must run on this client first.
    EXPECT_EQ(solver.KS20BDX(a.m, a.n, a.entries(), job, a.values.data(), a.rowIndex.data(), a.colStart.data(),
                             cntl.data(), icntl.data(), ip.data(), iq.data(), np, info.data(), rinfo.data()),
              S_OK);
}

std::vector<double> Ks20Client::solve(IKelSparse& solver, const std::vector<double>& b, bool transposed) {
    // The buffer is sized for either direction; with M = 3 and N = 5 it has 5 entries, then keeps
    // 5 for A x and 3 for A^T x.
    std::vector<double> x(static_cast<std::size_t>(std::max(a.m, a.n)), 0.0);
    solveInfo.fill(0);
    EXPECT_EQ(
        solver.KS20CDX(a.m, a.n, icntl.data(), iq.data(), np, transposed ? 1 : 0, b.data(), solveInfo.data(), x.data()),
        S_OK);
    x.resize(static_cast<std::size_t>(transposed ? a.m : a.n));
    return x;
}

std::pair<double, double> Ks20Client::residuals(IKelSparse& solver) {
    // b is A times a fixed random vector of length N (seed 1), so A x = b has an exact solution to
    // measure against.
    const std::vector<double> b = tools::multiply(coordinate, random_vector(a.n, 1));
    // c is A^T times a random vector of length M (seed 2), consistent for the transposed solve.
    const std::vector<double> c = tools::multiply(coordinate, random_vector(a.m, 2), true);
    return {tools::scaled_residual(coordinate, solve(solver, b, false), b),
            tools::scaled_residual(coordinate, solve(solver, c, true), c, true)};
}

Ks30Client::Ks30Client(const tools::CoordinateMatrix& matrix) : a(matrix) {
    ks30_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;  // silent
    // KEEP holds M then N entries, all zero until a JOB = 2 call or the kernel fills them.
    keep.assign(static_cast<std::size_t>(a.m) + static_cast<std::size_t>(a.n), 0);
    // Every column starts flagged as changed (1).
    iw.assign(static_cast<std::size_t>(a.n), 1);
}

void Ks30Client::analyse(IKelSparse& solver, int job, int la) {
    EXPECT_EQ(solver.KS30ADX(a.m, a.n, a.entries(), job, la, a.values.data(), a.rows.data(), a.cols.data(), keep.data(),
                             cntl.data(), icntl.data(), iw.data(), info.data(), rinfo.data()),
              S_OK);
}

void Ks30Client::factorize(IKelSparse& solver, int job, const std::vector<double>& values) {
    EXPECT_EQ(
        solver.KS30BDX(a.m, a.n, a.entries(), job, values.data(), cntl.data(), icntl.data(), info.data(), rinfo.data()),
        S_OK);
}

std::vector<double> Ks30Client::solve(IKelSparse& solver, const std::vector<double>& rhs, bool transposed, int job) {
    std::vector<double> b = rhs;
    // Sized for the longer dimension, then cut to N for A x or M for A^T x.
    std::vector<double> x(static_cast<std::size_t>(std::max(a.m, a.n)), 0.0);
    solveInfo.fill(0);
    EXPECT_EQ(solver.KS30CDX(a.m, a.n, transposed ? 1 : 0, job, cntl.data(), icntl.data(), b.data(), error.data(),
                             solveInfo.data(), x.data()),
              S_OK);
    x.resize(static_cast<std::size_t>(transposed ? a.m : a.n));
    return x;
}

Ks30Client::Rank Ks30Client::rank(IKelSparse& solver) const {
    Rank result;
    // The rank kernel fills M row entries and N column entries.
    result.rows.assign(static_cast<std::size_t>(a.m), 0);
    result.cols.assign(static_cast<std::size_t>(a.n), 0);
    EXPECT_EQ(solver.KS21ADX(a.m, a.n, &result.rank, result.rows.data(), result.cols.data()), S_OK);
    return result;
}

}  // namespace kelsparse::test
