// kelsparse-object: the block-triangular path through the service object, in this process and in a
// server process, beside the bare kernel calls.
//
//   kelsparse-object [--csv] [FILES or FOLDERS...]
//
// For each matrix the same phases run three times: through KS30AD, KS30BD and KS30CD on arrays of
// the benchmark's own (the peer benchmark's adapter, row kelsparse); through an in-process
// CCoKelSparse behind IKelSparse (SetConfig, KS30ADX, KS30BDX with JOB 1, KS30BDX with JOB 2 on
// changed values, KS30CDX with JOB 1; row kelsparse-object); and through the same calls on an
// object activated in its own KelSparseExe process (row kelsparse-server), registered in a private
// temporary registry; and once more through a server with the values, right-hand sides and
// solution in memory the server maps (KelSparseSharedAlloc; row kelsparse-server-shared).
// Printed first: the activation time of the server (the call of CoCreateInstance to the reply to
// SetConfig), over several activations. Then per matrix: the times of the three rows (median of at
// least 5 runs, ms), the ratios object / bare, server / object and shared server / object of
// factorize, refactorize and solve; at the end their geometric means over the real matrices, the
// generated ones and those with at least 10^5 entries. With --csv the object's and the servers'
// rows go to standard output as CSV and everything else to standard error.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/lib/inputs.hpp"
#include "bench/lib/measure.hpp"
#include "bench/lib/object_solver.hpp"
#include "bench/lib/report.hpp"
#include "bench/lib/server_process.hpp"
#include "bench/lib/solvers.hpp"
#include "kelsparse/ks20.hpp"
#include "tools/lib/matrix_market.hpp"

namespace {

using namespace kelsparse;
using namespace kelsparse::bench;

constexpr const char* kObjectName = "kelsparse-object";
constexpr int kActivations = 10;
constexpr int kLargeEntries = 100000;  // the server's target is stated for matrices this large

constexpr Phase kComparedPhases[] = {Phase::factorize, Phase::refactorize, Phase::solve};
constexpr const char* kComparedNames[] = {"factorize", "refactorize", "solve"};
constexpr int kCompared = 3;

std::string figure(const char* pattern, double value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The ratios of one row's times to another's, per matrix and gathered for the geometric means over
// the real matrices, the generated ones and the large ones (of either kind).
class Ratios {
public:
    explicit Ratios(std::string label) : label_(std::move(label)) {}

    void add(const Row& row, const Row& reference, std::ostream& text) {
        text << "  " << row.matrix << ": " << label_;
        for (int p = 0; p < kCompared; ++p) {
            const std::optional<double>& ours = row.time(kComparedPhases[p]);
            const std::optional<double>& theirs = reference.time(kComparedPhases[p]);
            text << "  " << kComparedNames[p] << ' ';
            if (!ours || !theirs || *theirs <= 0.0) {
                text << '-';
                continue;
            }
            const double ratio = *ours / *theirs;
            groups_[row.generated ? kGenerated : kReal][p].push_back(ratio);
            if (row.entries >= kLargeEntries) groups_[kLarge][p].push_back(ratio);
            text << figure("%.3fx", ratio);
        }
        text << '\n';
    }

    void means(std::ostream& text) const {
        static const char* const kGroupNames[] = {"real matrices", "generated matrices",
                                                  "matrices with at least 10^5 entries"};
        for (int g = 0; g < kGroups; ++g) {
            text << "geometric mean " << label_ << ", " << kGroupNames[g] << ':';
            for (int p = 0; p < kCompared; ++p) {
                const std::vector<double>& list = groups_[g][p];
                double logSum = 0.0;
                for (double ratio : list) logSum += std::log(ratio);
                const std::string mean =
                    list.empty() ? "-" : figure("%.3fx", std::exp(logSum / static_cast<double>(list.size())));
                text << "  " << kComparedNames[p] << ' ' << mean << " (" << list.size() << ')';
            }
            text << '\n';
        }
    }

private:
    enum Group { kReal, kGenerated, kLarge, kGroups };
    std::string label_;
    std::array<std::array<std::vector<double>, kCompared>, kGroups> groups_;
};

// The activations, timed one by one: median, fastest and slowest, and the first (with a cold start).
void report_activations(const PrivateServerRegistry& registry, std::ostream& text) {
    HRESULT failure = S_OK;
    std::vector<ActivationTime> times = time_activations(registry, kActivations, failure);
    if (!succeeded(failure)) {
        text << "activation failed after " << times.size() << " of " << kActivations << ": " << result_text(failure)
             << '\n';
    }
    if (times.empty()) return;
    const double first = times.front().firstReplyMs;
    const auto median = [&](double ActivationTime::*field) {
        std::vector<double> list;
        for (const ActivationTime& time : times) list.push_back(time.*field);
        std::sort(list.begin(), list.end());
        const std::size_t middle = list.size() / 2;
        return list.size() % 2 == 1 ? list[middle] : (list[middle - 1] + list[middle]) / 2.0;
    };
    const auto [fastest, slowest] = std::minmax_element(
        times.begin(), times.end(), [](const auto& a, const auto& b) { return a.firstReplyMs < b.firstReplyMs; });
    text << "activation, " << times.size() << " activations (CoCreateInstance to the SetConfig reply): median "
         << figure("%.2f", median(&ActivationTime::firstReplyMs)) << " ms (CoCreateInstance alone "
         << figure("%.2f", median(&ActivationTime::createdMs)) << " ms), fastest "
         << figure("%.2f", fastest->firstReplyMs) << " ms, slowest " << figure("%.2f", slowest->firstReplyMs)
         << " ms, first " << figure("%.2f", first) << " ms\n";
}

std::string settings() {
    const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
    return std::string("kelsparse-object: KS30 path through the service object in this process (") + kObjectName +
           ") and in a server process (kelsparse-server) beside the bare kernel (kelsparse); median of at least 5 "
           "runs per phase, times in ms; hardware threads " +
           std::to_string(std::thread::hardware_concurrency()) + ", OPENBLAS_NUM_THREADS " +
           (threads != nullptr ? threads : "not set");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments options;
    if (!parse_arguments(argc, argv, options, true)) {  // the in-process object changes directory
        std::cerr << "usage: kelsparse-object [--csv] [--threads N] [--large] [--generated] [FILES or FOLDERS...]\n";
        return 2;
    }
    if (options.threads > 0) kelsparse::ks20_set_thread_count(options.threads);  // this process only
    const PrivateServerRegistry& registry = private_server_registry();  // its directory also takes the object's log
    std::ostream& text = options.csv ? std::cerr : std::cout;
    Report report(options.csv, std::cout, std::cerr);
    report.preamble(settings());
    report_activations(registry, text);
    Ratios objectToBare("object / bare"), serverToObject("server / object"), sharedToObject("shared server / object");
    for (const MatrixSource& source : sources_for(options, KELSPARSE_MATRICES_DIR, std::cerr)) {
        try {
            const Problem problem = make_problem(source.load(), source.generated);
            Row objectRow =
                measure(*make_object_solver(kObjectName, make_in_process_object(), registry.directory()), problem);
            const Row bareRow = measure(*make_ks30_solver(), problem);
            adopt_factor_entries(objectRow, bareRow);
            std::vector<Row> rows = options.csv ? std::vector<Row>{objectRow} : std::vector<Row>{bareRow, objectRow};
            // Each server row after the row before it, and its ratios with it.
            std::vector<std::pair<Ratios*, std::size_t>> servers;
            for (const auto& [make, ratios] : {std::pair{&make_server_solver, &serverToObject},
                                               std::pair{&make_shared_server_solver, &sharedToObject}}) {
                const std::unique_ptr<Solver> server = make();
                if (server == nullptr) continue;
                rows.push_back(measure(*server, problem));
                adopt_factor_entries(rows.back(), bareRow);
                servers.emplace_back(ratios, rows.size() - 1);
            }
            report.matrix(rows);
            objectToBare.add(objectRow, bareRow, text);
            for (const auto& [ratios, row] : servers) ratios->add(rows[row], objectRow, text);
        } catch (const tools::MatrixMarketError& error) {
            std::cerr << "skipped: " << error.what() << '\n';
        }
    }
    objectToBare.means(text);
    serverToObject.means(text);
    sharedToObject.means(text);
    return 0;
}
