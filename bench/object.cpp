// kelsparse-object: the block-triangular path through the service object beside the bare kernel
// calls, in one process.
//
//   kelsparse-object [--csv] [FILES or FOLDERS...]
//
// For each matrix the same phases run twice: through an in-process CCoKelSparse behind
// IKelSparse (SetConfig, KS30ADX, KS30BDX with JOB 1, KS30BDX with JOB 2 on changed values,
// KS30CDX with JOB 1), and through KS30AD, KS30BD and KS30CD on arrays of the benchmark's own
// (the peer benchmark's adapter, row kelsparse).
// Printed per matrix: the times of both (median of at least 5 runs, ms) and the ratios object /
// bare of factorize, refactorize and solve; at the end their geometric means over the real and
// over the generated matrices. With --csv the object's rows (solver kelsparse-object) go to
// standard output as CSV and everything else to standard error.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib/inputs.hpp"
#include "bench/lib/measure.hpp"
#include "bench/lib/report.hpp"
#include "bench/lib/solvers.hpp"
#include "kelsparse/ks30.hpp"
#include "service/co_kelsparse.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using namespace kelsparse;
using namespace kelsparse::bench;

constexpr int kInitialLaPerEntry = 6;  // LA = 6 NE at first, as the bare adapter starts
constexpr int kRankDeficientFlag = 2;  // KS30BD warning flag: some block is rank deficient
constexpr int kJobFactorize = 1;
constexpr int kJobRefactorize = 2;
constexpr int kJobSolve = 1;  // one solve, no refinement, as the bare adapter's "kelsparse" row
constexpr const char* kObjectName = "kelsparse-object";

// The server module's lock, which the object takes and gives back.
class CountingLock final : public service::ServerLock {
public:
    long Lock() override { return ++count; }
    long Unlock() override { return --count; }
    long count = 0;
};

// The calls of the bare adapter (bench/lib/ks30_solver.cpp) through a service object in this
// process, behind IKelSparse: the same controls (defaults, print level 0, ICNTL(7) = 0), the same
// first LA, JOB 1 for the solve. The object grows its workspace itself.
class ObjectPath final : public Solver {
public:
    explicit ObjectPath(const std::string& workdir) {
        ks30_default_controls(cntl_.data(), icntl_.data());
        icntl_[2] = 0;  // ICNTL(3): the benchmark prints its own figures
        icntl_[6] = 0;  // ICNTL(7): a structurally singular matrix is analysed as one block
        void* object = nullptr;
        service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock_);
        solver_ = static_cast<IKelSparse*>(object);
        solver_->SetConfig(workdir, service::kDefaultOFrac, service::kDefaultRatio, 0);
    }
    ~ObjectPath() override { solver_->Release(); }

    std::string name() const override { return kObjectName; }
    bool accepts(const Problem&) const override { return true; }
    bool analyse(const Problem& problem) override;
    bool factorize(const std::vector<double>& values) override { return run_factorization(kJobFactorize, values); }
    bool refactorize(const std::vector<double>& values) override { return run_factorization(kJobRefactorize, values); }
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;
    // The object keeps its factors to itself; the report gives its row the bare path's count.
    std::int64_t factor_entries() const override { return 0; }

private:
    bool succeeded(int status) {
        if (status >= 0) return true;
        note("status " + std::to_string(status));
        return false;
    }
    bool run_factorization(int job, const std::vector<double>& values);

    CountingLock lock_;
    IKelSparse* solver_ = nullptr;
    const Problem* problem_ = nullptr;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::array<int, kKs30InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};
    std::array<double, 3> error_{};
    std::vector<int> unusedKeep_, unusedFlags_;  // KEEP of JOB 2 and IW of ICNTL(8): not read
    std::vector<double> rhs_;
};

bool ObjectPath::analyse(const Problem& problem) {
    problem_ = &problem;
    unusedKeep_.assign(static_cast<std::size_t>(problem.m()) + static_cast<std::size_t>(problem.n()), 0);
    unusedFlags_.assign(static_cast<std::size_t>(problem.n()), 0);
    const int la =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{kInitialLaPerEntry} * problem.entries(), INT_MAX));
    solver_->KS30ADX(problem.m(), problem.n(), problem.entries(), 1, la, problem.values().data(),
                     problem.matrix.rows.data(), problem.matrix.cols.data(), unusedKeep_.data(), cntl_.data(),
                     icntl_.data(), unusedFlags_.data(), info_.data(), rinfo_.data());
    return succeeded(info_[0]);
}

bool ObjectPath::run_factorization(int job, const std::vector<double>& values) {
    solver_->KS30BDX(problem_->m(), problem_->n(), problem_->entries(), job, values.data(), cntl_.data(), icntl_.data(),
                     info_.data(), rinfo_.data());
    if (!succeeded(info_[0])) return false;
    if (job == kJobFactorize) set_singular((info_[0] & kRankDeficientFlag) != 0);
    return true;
}

bool ObjectPath::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    solution.resize(static_cast<std::size_t>(std::max(problem_->m(), problem_->n())));
    rhs_ = rhs;  // as the bare adapter passes it
    info_[0] = 0;
    solver_->KS30CDX(problem_->m(), problem_->n(), 0, kJobSolve, cntl_.data(), icntl_.data(), rhs_.data(),
                     error_.data(), info_.data(), solution.data());
    solution.resize(static_cast<std::size_t>(problem_->n()));
    return succeeded(info_[0]);
}

// ---- report ------------------------------------------------------------------------------------

constexpr Phase kComparedPhases[] = {Phase::factorize, Phase::refactorize, Phase::solve};
constexpr const char* kComparedNames[] = {"factorize", "refactorize", "solve"};
constexpr int kCompared = 3;

// The ratios object / bare of the compared phases, gathered for the geometric means.
struct Ratios {
    std::array<std::vector<double>, kCompared> real, generated;

    void add(const Row& object, const Row& bare, std::ostream& text) {
        text << "  " << object.matrix << ": object / bare";
        for (int p = 0; p < kCompared; ++p) {
            const std::optional<double>& ours = object.time(kComparedPhases[p]);
            const std::optional<double>& theirs = bare.time(kComparedPhases[p]);
            text << "  " << kComparedNames[p] << ' ';
            if (!ours || !theirs || *theirs <= 0.0) {
                text << '-';
                continue;
            }
            const double ratio = *ours / *theirs;
            (object.generated ? generated : real)[static_cast<std::size_t>(p)].push_back(ratio);
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.3fx", ratio);
            text << figure;
        }
        text << '\n';
    }

    static void means(const char* group, const std::array<std::vector<double>, kCompared>& ratios, std::ostream& text) {
        text << "geometric mean object / bare, " << group << " matrices:";
        for (int p = 0; p < kCompared; ++p) {
            const std::vector<double>& list = ratios[static_cast<std::size_t>(p)];
            double logSum = 0.0;
            for (double ratio : list) logSum += std::log(ratio);
            char figure[64];
            std::snprintf(figure, sizeof figure, "  %s %.3fx (%zu)", kComparedNames[p],
                          list.empty() ? 0.0 : std::exp(logSum / static_cast<double>(list.size())), list.size());
            text << figure;
        }
        text << '\n';
    }
};

// A fresh directory for the object's log, removed at the end.
class LogDirectory {
public:
    LogDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelsparse-object-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~LogDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string settings() {
    const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
    return std::string("kelsparse-object: KS30 path through the service object (") + kObjectName +
           ") beside the bare kernel (kelsparse); median of at least 5 runs per phase, times in ms; " +
           "hardware threads " + std::to_string(std::thread::hardware_concurrency()) + ", OPENBLAS_NUM_THREADS " +
           (threads != nullptr ? threads : "not set");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments options;
    if (!parse_arguments(argc, argv, options, true)) {  // the object changes directory
        std::cerr << "usage: kelsparse-object [--csv] [FILES or FOLDERS...]\n";
        return 2;
    }
    const LogDirectory logDirectory;
    std::ostream& text = options.csv ? std::cerr : std::cout;
    Report report(options.csv, std::cout, std::cerr);
    report.preamble(settings());
    Ratios ratios;
    for (const MatrixSource& source : sources_for(options, KELSPARSE_MATRICES_DIR, std::cerr)) {
        try {
            const Problem problem = make_problem(source.load(), source.generated);
            ObjectPath object(logDirectory.path());
            Row objectRow = measure(object, problem);
            const Row bareRow = measure(*make_ks30_solver(), problem);
            if (objectRow.time(Phase::factorize)) objectRow.factorEntries = bareRow.factorEntries;  // the same factors
            report.matrix(options.csv ? std::vector<Row>{objectRow} : std::vector<Row>{bareRow, objectRow});
            ratios.add(objectRow, bareRow, text);
        } catch (const tools::MatrixMarketError& error) {
            std::cerr << "skipped: " << error.what() << '\n';
        }
    }
    Ratios::means("real", ratios.real, text);
    Ratios::means("generated", ratios.generated, text);
    return 0;
}
