// kelsparse-object: the block-triangular path through the service object beside the bare kernel
// calls, in one process.
//
//   kelsparse-object [--csv] [FILES or FOLDERS...]
//
// For each matrix the same phases run twice: through an in-process CCoKelSparse behind
// IKelSparse (SetConfig, KS30ADX, KS30BDX with JOB 1, KS30BDX with JOB 2 on changed values,
// KS30CDX with JOB 1), and through KS30AD, KS30BD and KS30CD on arrays of the benchmark's own.
// Printed per matrix: the times of both (median of at least 5 runs, ms) and the ratios object /
// bare of factorize, refactorize and solve; at the end their geometric means over the real and
// over the generated matrices. With --csv the object's rows (solver kelsparse-object) go to
// standard output as CSV and everything else to standard error.
#include <stdlib.h>

#include <algorithm>
#include <array>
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
#include "bench/lib/solver.hpp"
#include "kelsparse/ks30.hpp"
#include "service/co_kelsparse.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using namespace kelsparse;
using namespace kelsparse::bench;

constexpr int kStatusShortOfSpace = -3;  // INFO(1) when LA is too small
constexpr int kInitialLaPerEntry = 3;    // LA = 3 NE at first, for both paths
constexpr int kJobFactorize = 1;
constexpr int kJobRefactorize = 2;
constexpr int kJobSolve = 1;  // one solve, no refinement: the call itself is what is compared
constexpr int kMaxAttempts = 40;
constexpr const char* kObjectName = "kelsparse-object";
constexpr const char* kBareName = "kelsparse-ks30";

// What both paths share: the controls (defaults, print level 0) and the problem.
class Ks30Path : public Solver {
public:
    Ks30Path() {
        ks30_default_controls(cntl_.data(), icntl_.data());
        icntl_[2] = 0;  // ICNTL(3): the benchmark prints its own figures
        icntl_[6] = 0;  // ICNTL(7): a structurally singular matrix is analysed as one block
    }
    bool accepts(const Problem&) const override { return true; }
    std::int64_t factor_entries() const override { return info(4); }  // the LA needed: matrix and factors

protected:
    int info(int k) const { return info_[static_cast<std::size_t>(k - 1)]; }
    bool succeeded() {
        if (info(1) < 0) {
            note("status " + std::to_string(info(1)));
            return false;
        }
        set_singular(info(5) < std::min(problem_->m(), problem_->n()));
        return true;
    }

    const Problem* problem_ = nullptr;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::array<int, kKs30InfoLength> info_{};
    std::array<double, kRinfoLength> rinfo_{};
    std::array<double, 3> error_{};
    std::array<int, kKs30InfoLength> solveInfo_{};
    std::vector<double> rhs_;
};

// KS30AD, KS30BD and KS30CD on vectors of the benchmark's own, grown as the kernel asks.
class BarePath final : public Ks30Path {
public:
    std::string name() const override { return kBareName; }
    bool analyse(const Problem& problem) override;
    bool factorize(const std::vector<double>& values) override { return run_factorization(kJobFactorize, values); }
    bool refactorize(const std::vector<double>& values) override { return run_factorization(kJobRefactorize, values); }
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;

private:
    int m() const { return problem_->m(); }
    int n() const { return problem_->n(); }
    int ne() const { return problem_->entries(); }
    void resize(std::int64_t length) {
        la_ = static_cast<int>(std::min<std::int64_t>(length, INT32_MAX));
        a_.resize(static_cast<std::size_t>(la_));
        irn_.resize(static_cast<std::size_t>(la_));
        jcn_.resize(static_cast<std::size_t>(la_));
    }
    bool run_factorization(int job, const std::vector<double>& values);

    int la_ = 0;
    std::vector<double> a_, w_;
    std::vector<int> irn_, jcn_, keep_, iw_, solveIw_;
};

bool BarePath::analyse(const Problem& problem) {
    problem_ = &problem;
    const std::size_t rows = static_cast<std::size_t>(m()), columns = static_cast<std::size_t>(n());
    keep_.assign(rows + 9 * columns + 7, 0);
    iw_.assign(6 * rows + 3 * columns, 0);
    resize(std::int64_t{kInitialLaPerEntry} * ne());
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::copy(problem.values().begin(), problem.values().end(), a_.begin());
        std::copy(problem.matrix.rows.begin(), problem.matrix.rows.end(), irn_.begin());
        std::copy(problem.matrix.cols.begin(), problem.matrix.cols.end(), jcn_.begin());
        KS30AD(m(), n(), ne(), 1, la_, a_.data(), irn_.data(), jcn_.data(), keep_.data(), cntl_.data(), icntl_.data(),
               iw_.data(), info_.data(), rinfo_.data());
        if (info(1) != kStatusShortOfSpace) break;
        resize(std::max<std::int64_t>(info(3), 2 * std::int64_t{la_}));
    }
    if (!succeeded()) return false;
    resize(std::max(la_, info(4)));  // the estimate of the factorization's need
    return true;
}

bool BarePath::run_factorization(int job, const std::vector<double>& values) {
    w_.resize(static_cast<std::size_t>(m()));
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::copy(values.begin(), values.end(), a_.begin());
        KS30BD(m(), n(), ne(), job, la_, a_.data(), irn_.data(), jcn_.data(), keep_.data(), cntl_.data(), icntl_.data(),
               w_.data(), iw_.data(), info_.data(), rinfo_.data());
        if (info(1) != kStatusShortOfSpace) break;
        resize(std::max<std::int64_t>(info(4), 2 * std::int64_t{la_}));
    }
    return succeeded();
}

bool BarePath::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    const std::size_t places = static_cast<std::size_t>(std::max(m(), n()));
    w_.resize(std::max(w_.size(), static_cast<std::size_t>(ks30_solve_work_length(m(), n(), 0, kJobSolve))));
    solveIw_.resize(places);
    solution.resize(places);
    rhs_ = rhs;  // KS30CD keeps it for JOB 1; the copy keeps both paths alike
    KS30CD(m(), n(), 0, kJobSolve, la_, a_.data(), irn_.data(), keep_.data(), cntl_.data(), icntl_.data(), rhs_.data(),
           solution.data(), error_.data(), w_.data(), solveIw_.data(), solveInfo_.data());
    solution.resize(static_cast<std::size_t>(n()));
    return solveInfo_[0] >= 0;
}

// The same calls through the service object in this process, behind IKelSparse.
class ObjectPath final : public Ks30Path {
public:
    explicit ObjectPath(const std::string& workdir) {
        void* object = nullptr;
        service::CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, lock_);
        solver_ = static_cast<IKelSparse*>(object);
        solver_->SetConfig(workdir, service::kDefaultOFrac, service::kDefaultRatio, 0);
    }
    ~ObjectPath() override { solver_->Release(); }

    std::string name() const override { return kObjectName; }
    bool analyse(const Problem& problem) override;
    bool factorize(const std::vector<double>& values) override { return run_factorization(kJobFactorize, values); }
    bool refactorize(const std::vector<double>& values) override { return run_factorization(kJobRefactorize, values); }
    bool solve(const std::vector<double>& rhs, std::vector<double>& solution) override;

private:
    class CountingLock final : public service::ServerLock {
    public:
        long Lock() override { return ++count; }
        long Unlock() override { return --count; }
        long count = 0;
    };
    bool run_factorization(int job, const std::vector<double>& values) {
        solver_->KS30BDX(problem_->m(), problem_->n(), problem_->entries(), job, values.data(), cntl_.data(),
                         icntl_.data(), info_.data(), rinfo_.data());
        return succeeded();
    }

    CountingLock lock_;
    IKelSparse* solver_ = nullptr;
    std::vector<int> unusedKeep_, unusedFlags_;
};

bool ObjectPath::analyse(const Problem& problem) {
    problem_ = &problem;
    unusedKeep_.assign(static_cast<std::size_t>(problem.m()) + static_cast<std::size_t>(problem.n()), 0);
    unusedFlags_.assign(static_cast<std::size_t>(problem.n()), 0);
    const int la =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{kInitialLaPerEntry} * problem.entries(), INT32_MAX));
    solver_->KS30ADX(problem.m(), problem.n(), problem.entries(), 1, la, problem.values().data(),
                     problem.matrix.rows.data(), problem.matrix.cols.data(), unusedKeep_.data(), cntl_.data(),
                     icntl_.data(), unusedFlags_.data(), info_.data(), rinfo_.data());
    return succeeded();
}

bool ObjectPath::solve(const std::vector<double>& rhs, std::vector<double>& solution) {
    solution.resize(static_cast<std::size_t>(std::max(problem_->m(), problem_->n())));
    rhs_ = rhs;
    solver_->KS30CDX(problem_->m(), problem_->n(), 0, kJobSolve, cntl_.data(), icntl_.data(), rhs_.data(),
                     error_.data(), solveInfo_.data(), solution.data());
    solution.resize(static_cast<std::size_t>(problem_->n()));
    return solveInfo_[0] >= 0;
}

// ---- report ------------------------------------------------------------------------------------

struct Options {
    bool csv = false;
    std::vector<std::string> paths;
};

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

bool parse(int argc, char** argv, Options& options) {
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--csv") {
            options.csv = true;
        } else if (argument.rfind("--", 0) == 0) {
            return false;
        } else {
            options.paths.push_back(std::filesystem::absolute(argument).string());  // the object changes directory
        }
    }
    return true;
}

std::vector<MatrixSource> sources(const Options& options) {
    std::string note;
    if (options.paths.empty()) {
        std::vector<MatrixSource> found = default_sources(KELSPARSE_MATRICES_DIR, note);
        if (!note.empty()) std::cerr << note << '\n';
        return found;
    }
    std::vector<std::string> missing;
    std::vector<MatrixSource> found = sources_from_paths(options.paths, missing);
    for (const std::string& path : missing) std::cerr << "not found, skipped: " << path << '\n';
    return found;
}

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
           ") beside the bare kernel (" + kBareName + "); median of at least 5 runs per phase, times in ms; " +
           "hardware threads " + std::to_string(std::thread::hardware_concurrency()) + ", OPENBLAS_NUM_THREADS " +
           (threads != nullptr ? threads : "not set");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: kelsparse-object [--csv] [FILES or FOLDERS...]\n";
        return 2;
    }
    const LogDirectory logDirectory;
    std::ostream& text = options.csv ? std::cerr : std::cout;
    Report report(options.csv, std::cout, std::cerr);
    report.preamble(settings());
    Ratios ratios;
    for (const MatrixSource& source : sources(options)) {
        try {
            const Problem problem = make_problem(source.load(), source.generated);
            ObjectPath object(logDirectory.path());
            BarePath bare;
            const Row objectRow = measure(object, problem);
            const Row bareRow = measure(bare, problem);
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
