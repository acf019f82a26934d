/*
 * Builds and drives a Ks20Run, whose fields are the only state shared between calls. make_ks20_run
 * or analyse_growing fills the controls, the row preference in IP and the factor arrays. factorize
 * and factorize_growing then call KS20BD, retrying with a larger LFACT on a shortage, and solve
 * calls KS20CD on the stored factors. The helpers below them build the shared 3 by 3 matrix,
 * capture messages, list the real matrices and measure residuals for right-hand sides that have
 * solutions.
 */
#include "tests/support/ks20_run.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "kelsparse/diag.hpp"
#include "kelsparse/space_retry.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/random.hpp"

namespace kelsparse::test {

void Ks20Run::resize(int length) {
    lfact = length;
    // LFACT and the lengths of FACT and IRNF stay equal. A vector resize keeps the existing
    // prefix, so a grown array still holds the earlier factors.
    fact.resize(static_cast<std::size_t>(length));
    irnf.resize(static_cast<std::size_t>(length));
}

void Ks20Run::factorize(int job) {
    // The floor of 1 gives an empty dimension arrays that still have storage to pass to the
    // kernel.
    const std::size_t n = static_cast<std::size_t>(std::max(a.n, 1));
    const std::size_t m = static_cast<std::size_t>(std::max(a.m, 1));
    iptrl.resize(n);
    iptru.resize(n);
    w.resize(m);
    iw.resize(m + 2 * n);
    // IP only grows, padded with preference 1, so a preference the caller set is kept.
    if (ip.size() < m) ip.resize(m, 1);
    KS20BD(a.m, a.n, a.entries(), job, a.values.data(), a.rowIndex.data(), a.colStart.data(), cntl.data(), icntl.data(),
           ip.data(), iq.data(), np, lfact, fact.data(), irnf.data(), iptrl.data(), iptru.data(), w.data(), iw.data(),
           info.data(), rinfo.data());
}

int Ks20Run::factorize_growing(int job) {
    // The copy is taken before the first attempt because KS20BD overwrites IP. grow puts the copy
    // back so that each retry starts from the same preference.
    const std::vector<int> preference = ip;
    const auto call = [&] {
        factorize(job);
        return info[0];
    };
    const auto grow = [&] {
        // INFO(4) is passed as the demand. For example, LFACT 10 with INFO(4) 35 gives 35, and
        // with INFO(4) 15 gives 20.
        resize(grown_length(lfact, info[3]));
        ip = preference;  // the failed call wrote row positions into IP
        return true;
    };
    return call_growing_space(call, grow).calls;
}

std::vector<double> Ks20Run::solve(const std::vector<double>& b, bool transposed) const {
    // Both vectors are sized for either direction. Afterwards x is cut to N for A x = b, or to M
    // for the transposed system.
    const std::size_t places = static_cast<std::size_t>(std::max(a.m, a.n));
    std::vector<double> x(places, 0.0), work(places, 0.0);
    // The status array is local because solve is const, and it is not returned.
    std::array<int, kKs20InfoLength> solveInfo{};
    KS20CD(a.m, a.n, icntl.data(), iq.data(), np, transposed ? 1 : 0, lfact, fact.data(), irnf.data(), iptrl.data(),
           iptru.data(), b.data(), x.data(), work.data(), solveInfo.data());
    x.resize(static_cast<std::size_t>(transposed ? a.m : a.n));
    return x;
}

Ks20Run analyse_growing(const tools::ColumnMatrix& a) {
    Ks20Run run = make_ks20_run(a, 0);
    const int m = a.m, n = a.n, ne = a.entries();
    std::vector<int> rowWork(static_cast<std::size_t>(5 * m)), colWork(static_cast<std::size_t>(4 * n));
    int la = std::max(2 * ne, 8);
    // Every attempt rebuilds the arrays at the current LA and copies the input entries in again.
    // IQ receives the N column starts, leaving out the final one.
    const auto call = [&] {
        std::vector<double> values(static_cast<std::size_t>(la));
        std::vector<int> rows(static_cast<std::size_t>(la)), jcn(static_cast<std::size_t>(la));
        std::copy(a.values.begin(), a.values.end(), values.begin());
        std::copy(a.rowIndex.begin(), a.rowIndex.end(), rows.begin());
        run.iq.assign(a.colStart.begin(), a.colStart.end() - 1);
        int* w = rowWork.data();
        int* c = colWork.data();
        KS20AD(m, n, ne, la, values.data(), rows.data(), jcn.data(), run.iq.data(), run.cntl.data(), run.icntl.data(),
               run.ip.data(), run.np, w, w + m, w + 2 * m, w + 3 * m, w + 4 * m, c, c + n, c + 2 * n, c + 3 * n,
               run.info.data(), run.rinfo.data());
        return run.info[0];
    };
    const auto grow = [&] {
        la *= 2;
        return true;
    };
    call_growing_space(call, grow);
    // LFACT comes from the estimate in INFO(4), but never below max(M, NE+2), the floor
    // make_ks20_run uses.
    run.resize(std::max(run.info[3], std::max(m, ne + 2)));
    return run;
}

Ks20Run make_ks20_run(const tools::ColumnMatrix& a, int np, int extra) {
    Ks20Run run;
    run.a = a;
    ks20_default_controls(run.cntl.data(), run.icntl.data());
    run.icntl[2] = 0;  // silent
    run.np = np;
    run.ip.resize(static_cast<std::size_t>(a.m));
    // The row preference starts as the identity, 1-based: IP(i) = i.
    std::iota(run.ip.begin(), run.ip.end(), 1);
    run.resize(std::max(a.m, a.entries() + 2) + extra);
    return run;
}

tools::ColumnMatrix three_by_three() {
    tools::ColumnMatrix a;
    a.m = a.n = 3;
    a.colStart = {1, 3, 5, 7};
    a.rowIndex = {1, 2, 2, 3, 1, 3};
    a.values = {2, 1, 3, 1, 1, 4};
    return a;
}

std::string captured_messages(Ks20Run& run, int level, const std::function<void()>& body) {
    run.icntl[2] = level;
    return captured_units(run.icntl.data(), 92, body);
}

std::vector<NamedMatrix> real_matrices() {
    std::vector<NamedMatrix> list;
    for (const std::string& file : real_matrix_files()) {
        // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is
        // kept.
        std::string name = file.substr(file.rfind('/') + 1);
        name = name.substr(0, name.size() - 4);  // without ".mtx"
        list.push_back({name, real_matrix(name)});
    }
    return list;
}

std::pair<double, double> consistent_residuals(const Ks20Run& run, const tools::CoordinateMatrix& a) {
    // b = A x0 with x0 of length N, and c = A^T y0 with y0 of length M. Both come from fixed
    // seeds, so every run checks the same systems.
    const std::vector<double> b = tools::multiply(a, random_vector(a.n, 1));
    const std::vector<double> c = tools::multiply(a, random_vector(a.m, 2), true);
    return {tools::scaled_residual(a, run.solve(b, false), b), tools::scaled_residual(a, run.solve(c, true), c, true)};
}

std::vector<double> random_vector(int count, unsigned seed) {
    tools::Random random(seed);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = random.uniform(-1.0, 1.0);
    return v;
}

}  // namespace kelsparse::test
