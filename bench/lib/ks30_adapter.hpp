// What the adapters of the block-triangular path share, whether they call the kernel or the service
// object: the controls as the benchmark sets them and the status arrays the calls fill.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bench/lib/solver.hpp"
#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks30.hpp"

namespace kelsparse::bench {

constexpr int kInitialLaPerEntry = 6;  // LA = 6 NE at first: 2 NE for the analysis, the rest for fill
constexpr int kJobFactorize = 1;
constexpr int kJobRefactorize = 2;

class Ks30Adapter : public Solver {
public:
    std::string name() const override { return name_; }
    bool accepts(const Problem&) const override { return true; }  // rectangular matrices too
    bool factorize(const std::vector<double>& values) override { return run_factorization(kJobFactorize, values); }
    bool refactorize(const std::vector<double>& values) override { return run_factorization(kJobRefactorize, values); }

protected:
    // Default controls, except print level 0 (ICNTL(3): the benchmark prints its own figures) and
    // ICNTL(7) = 0 (a structurally singular matrix is analysed as one block, not refused).
    explicit Ks30Adapter(std::string name) : name_(std::move(name)) {
        ks30_default_controls(cntl_.data(), icntl_.data());
        icntl_[2] = 0;
        icntl_[6] = 0;
    }

    // KS30BD (or KS30BDX) with `job` on `values` in the column order of the problem.
    virtual bool run_factorization(int job, const std::vector<double>& values) = 0;

    std::string name_;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::array<int, kKs30InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};
    std::array<double, 3> error_{};  // the solve's backward errors and forward error estimate
};

}  // namespace kelsparse::bench
