// kelsparse-scaling: times the sparse analysis KS20AD (default controls, print level 0) on the real
// matrices and on generated families of growing size, and checks that the time per unit of
// elimination work, time / (INFO(4) + RINFO(1)), stays within a factor 2 across each family.
//
//   kelsparse-scaling [--families real,2d,3d,circuit] [--runs R] [--budget SECONDS] [--markdown]
//
// A family stops growing once one analysis takes longer than the budget (default 30 s), or once
// its spread already exceeds the factor 2.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks20.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"

using namespace kelsparse;

namespace {

// Builds each requested family's matrices, converts them to column form and times the analysis in
// time_analysis, which returns one Figures per matrix. print_row shows that matrix's figures, and
// run_family tracks the smallest and largest ns per unit to judge the family against
// kAllowedSpread. main parses the options first, then runs the families in the order given. It
// exits 2 on bad arguments or an unknown family, 1 when a generated family exceeds the spread, and
// 0 otherwise. Real matrices are printed but never judged.
constexpr double kAllowedSpread = 2.0;  // largest over smallest time per unit of work in a family

struct Options {
    std::vector<std::string> families{"real", "2d", "3d", "circuit"};
    int runs = 3;
    double budgetSeconds = 30.0;
    bool markdown = false;
};

struct Figures {
    int n = 0;
    int entries = 0;
    int status = 0;
    double milliseconds = 0.0;
    int factorEstimate = 0;                                                                // INFO(4)
    double operations = 0.0;                                                               // RINFO(1)
    // Milliseconds times 1e6 gives nanoseconds, divided by the elimination work: for example 3 ms
    // over INFO(4) + RINFO(1) = 1e6 gives 3 ns per unit.
    double ratio() const { return milliseconds * 1.0e6 / (factorEstimate + operations); }  // ns per unit
};

// Best of `runs` analyses with twice the storage the analysis needs: a first untimed run doubles LA
// until it suffices (an LA barely above the need would time compressions, not the analysis).
Figures time_analysis(const tools::ColumnMatrix& c, int runs) {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    ks20_default_controls(CNTL, ICNTL);
    // Index 2 is ICNTL(3), the print level, set to 0 as the header states.
    ICNTL[2] = 0;
    const int M = c.m, N = c.n, NE = c.entries();
    // Computed in 64 bits so that 4*NE + 5*(M+N) cannot overflow int: NE = 1000 and M = N = 100
    // give 5000. It is capped to INT_MAX only when LA is formed.
    std::int64_t la = 4 * static_cast<std::int64_t>(NE) + 5 * (static_cast<std::int64_t>(M) + N);
    // The workspaces depend only on M and N, so they are sized once and reused by every run.
    std::vector<int> colhead(M), rowlen(M), rowprev(M), rownext(M), iw(M), ip(M);
    std::vector<int> ifirst(N), collen(N), colprev(N), colnext(N), iq(N);
    Figures figures;
    figures.n = N;
    figures.entries = NE;
    // Starts huge so that the first timed run's time replaces it through std::min.
    figures.milliseconds = 1e300;
    bool sized = false;
    // run advances only on timed runs; the short-of-space retries and the sizing run `continue`
    // without counting, so KS20AD is called at least runs + 1 times.
    for (int run = 0; run < runs;) {
        const int LA = static_cast<int>(std::min<std::int64_t>(la, INT_MAX));
        // Fresh arrays on each pass, since KS20AD overwrites them: only the first NE entries hold
        // the matrix, and the rest of LA is working space.
        std::vector<double> a(static_cast<std::size_t>(LA));
        std::vector<int> irn(static_cast<std::size_t>(LA)), jcn(static_cast<std::size_t>(LA));
        std::copy(c.values.begin(), c.values.end(), a.begin());
        std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin());
        // iq receives the N column starts without the final end marker.
        std::copy(c.colStart.begin(), c.colStart.end() - 1, iq.begin());
        int NP = 0, INFO[kKs20InfoLength] = {};
        double RINFO[kRinfoLength] = {};
        const auto start = std::chrono::steady_clock::now();
        KS20AD(M, N, NE, LA, a.data(), irn.data(), jcn.data(), iq.data(), CNTL, ICNTL, ip.data(), NP, colhead.data(),
               rowlen.data(), rowprev.data(), rownext.data(), iw.data(), ifirst.data(), collen.data(), colprev.data(),
               colnext.data(), INFO, RINFO);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Short of space: grow and repeat untimed. Once LA is already INT_MAX, no retry is made,
        // and the failing status eventually lands in the row as INFO(1).
        if (INFO[0] == status::kShortOfSpace && LA < INT_MAX) {
            // At least doubles, or jumps straight to the reported need INFO(3): la 5000 with a
            // need of 12000 becomes 12000.
            la = std::max<std::int64_t>(2 * la, INFO[2]);
            continue;
        }
        // The first successful analysis only sizes LA: it is made at least twice the need it
        // reported. A need of 3000 with la 5000 gives 6000 for the timed runs.
        if (!sized) {
            sized = true;
            la = std::max<std::int64_t>(la, 2 * static_cast<std::int64_t>(INFO[2]));
            continue;
        }
        // The status and work come from the last timed run; the time is the best over all timed
        // runs.
        figures.status = INFO[0];
        figures.factorEstimate = INFO[3];
        figures.operations = RINFO[0];
        figures.milliseconds = std::min(figures.milliseconds, ms);
        ++run;
    }
    return figures;
}

void print_header(const Options& options, const std::string& family) {
    if (options.markdown) {
        std::printf("\n### %s\n\n| matrix | n | entries | time (ms) | INFO(4) | RINFO(1) | ns / (INFO(4)+RINFO(1)) |\n",
                    family.c_str());
        std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    } else {
        std::printf("\n== %s\n%-28s %9s %10s %11s %12s %14s %10s\n", family.c_str(), "matrix", "n", "entries",
                    "time_ms", "INFO(4)", "RINFO(1)", "ns/unit");
    }
}

void print_row(const Options& options, const std::string& name, const Figures& f) {
    // A zero status prints nothing; any other status is appended to the matrix name.
    const std::string status = f.status == 0 ? "" : " (INFO(1) = " + std::to_string(f.status) + ")";
    if (options.markdown) {
        std::printf("| %s%s | %d | %d | %.2f | %d | %.4g | %.2f |\n", name.c_str(), status.c_str(), f.n, f.entries,
                    f.milliseconds, f.factorEstimate, f.operations, f.ratio());
    } else {
        std::printf("%-28s %9d %10d %11.2f %12d %14.4g %10.2f%s\n", name.c_str(), f.n, f.entries, f.milliseconds,
                    f.factorEstimate, f.operations, f.ratio(), status.c_str());
    }
    // Flushed after each row, so results show while later, longer matrices are still running.
    std::fflush(stdout);
}

// Times the family at growing sizes; returns false when the spread of time per unit exceeds 2.
bool run_family(const Options& options, const std::string& family, const std::vector<int>& sizes,
                const std::function<tools::CoordinateMatrix(int)>& make) {
    print_header(options, family);
    double smallest = 1e300, largest = 0.0;
    for (int size : sizes) {
        const tools::CoordinateMatrix a = make(size);
        const Figures f = time_analysis(tools::to_columns(a), options.runs);
        print_row(options, a.name, f);
        smallest = std::min(smallest, f.ratio());
        largest = std::max(largest, f.ratio());
        // The spread is checked after every size. Ratios of 3.0 and 6.5 give 2.17, which stops the
        // family before any larger size is built.
        if (largest / smallest > kAllowedSpread) {
            std::printf("%s(already beyond a factor %.0f: larger sizes skipped)\n", options.markdown ? "\n" : "",
                        kAllowedSpread);
            break;
        }
        // Checked after printing, so the matrix that exceeded the budget is still reported and
        // counted in the spread.
        if (f.milliseconds > options.budgetSeconds * 1000.0) {
            std::printf("%s(time budget of %.0f s reached: larger sizes skipped)\n", options.markdown ? "\n" : "",
                        options.budgetSeconds);
            break;
        }
    }
    // The spread covers only the sizes actually run, including the one that triggered a stop.
    const double spread = largest / smallest;
    const bool within = spread <= kAllowedSpread;
    std::printf("%s%s: max/min of ns per unit = %.2f (%s)\n", options.markdown ? "\n" : "", family.c_str(), spread,
                within ? "within 2" : "EXCEEDS 2");
    return within;
}

void run_real(const Options& options) {
    const std::string dir = KELSPARSE_MATRICES_DIR;
    std::error_code error;
    // The error_code overload makes a missing or unreadable directory a skip instead of an
    // exception.
    if (!std::filesystem::is_directory(dir, error)) {
        std::printf("\nreal matrices not found (%s): skipped\n", dir.c_str());
        return;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".mtx") files.push_back(entry.path().string());
    }
    // Sorted so that rows come out in the same order on every run.
    std::sort(files.begin(), files.end());
    print_header(options, "real matrices");
    for (const std::string& file : files) {
        try {
            const tools::CoordinateMatrix a = tools::read_matrix_market(file);
            print_row(options, a.name, time_analysis(tools::to_columns(a), options.runs));
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", file.c_str(), e.what());
        }
    }
}

bool parse(int argc, char** argv, Options& options) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--markdown") {
            options.markdown = true;
        } else if ((arg == "--families" || arg == "--runs" || arg == "--budget") && k + 1 < argc) {
            const std::string value = argv[++k];
            if (arg == "--families") {
                options.families.clear();
                std::size_t start = 0;
                // Splits on commas, and `<=` makes the piece after the last comma count too:
                // "2d,3d" gives "2d" and "3d". A trailing comma adds an empty name, which main
                // reports as unknown.
                while (start <= value.size()) {
                    const std::size_t comma = std::min(value.find(',', start), value.size());
                    options.families.push_back(value.substr(start, comma - start));
                    start = comma + 1;
                }
            } else if (arg == "--runs") {
                // At least one run: a non-numeric value reads as 0 and becomes 1.
                options.runs = std::max(1, std::atoi(value.c_str()));
            } else {
                options.budgetSeconds = std::atof(value.c_str());
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: kelsparse-scaling [--families real,2d,3d,circuit] [--runs R] [--budget SECONDS] "
                     "[--markdown]\n");
        return 2;
    }
    // Only the generated families feed the verdict; run_real returns nothing to combine.
    bool within = true;
    for (const std::string& family : options.families) {
        if (family == "real") {
            run_real(options);
        } else if (family == "2d") {
            // The sizes are the generator's parameter k, in increasing order, so that the budget
            // and spread stops skip only larger cases.
            within &= run_family(options, "2-D convection-diffusion", {100, 200, 300, 400, 500},
                                 [](int k) { return tools::convection_diffusion_2d(k); });
        } else if (family == "3d") {
            within &= run_family(options, "3-D convection-diffusion", {10, 15, 20, 25},
                                 [](int k) { return tools::convection_diffusion_3d(k); });
        } else if (family == "circuit") {
            within &= run_family(options, "circuit-like", {10000, 30000, 100000, 300000, 1000000},
                                 [](int n) { return tools::circuit_like(n); });
        } else {
            std::fprintf(stderr, "unknown family '%s'\n", family.c_str());
            // An unknown name ends the program at once, even after earlier families have run.
            return 2;
        }
    }
    return within ? 0 : 1;
}
