// Times the dense factorization of the full part (ks20_full_factor) on random square blocks of a
// few sizes, for each variant, with the BLAS on one thread and on its default thread count.
//
// Usage: kelsparse-dense [largest order, default 1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ks20/full_factor.hpp"
#include "tools/lib/random.hpp"

extern "C" void openblas_set_num_threads(int);
extern "C" int openblas_get_num_threads(void);

namespace {

using namespace kelsparse;

struct Variant {
    const char* name;
    int panel;  // ICNTL(5): > 1 blocked, 1 matrix-vector, <= 0 vector
};

// Smallest time in milliseconds over enough repetitions to fill about a fifth of a second.
double time_factorization(const std::vector<double>& block, int order, int panel) {
    std::vector<double> work(block.size());
    std::vector<int> pivots(static_cast<std::size_t>(order));
    double best = 1e300, spent = 0.0;
    for (int run = 0; run < 200 && (run < 3 || spent < 200.0); ++run) {
        work = block;
        int rank = 0;
        const auto start = std::chrono::steady_clock::now();
        ks20_full_factor(order, order, work.data(), order, panel, 0.0, pivots.data(), rank);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        spent += ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 1000;
    ks20_configure_blas_threads();
    openblas_set_num_threads(0);  // back to OpenBLAS's own default
    const int defaultThreads = openblas_get_num_threads();
    const Variant variants[] = {{"blocked(32)", 32}, {"level2", 1}, {"level1", 0}};
    std::printf("dense factorization, min time in ms; BLAS default = %d threads\n", defaultThreads);
    std::printf("%6s  %-12s %12s %12s %8s\n", "order", "variant", "1 thread", "default", "ratio");
    tools::Random random(7);
    for (int order = 25; order <= largest; order *= 2) {
        std::vector<double> block(static_cast<std::size_t>(order) * order);
        for (double& v : block) v = random.uniform(-1.0, 1.0);
        for (const Variant& variant : variants) {
            if (variant.panel <= 0 && order > 400) continue;  // the vector variant is slow on large blocks
            openblas_set_num_threads(1);
            const double single = time_factorization(block, order, variant.panel);
            openblas_set_num_threads(defaultThreads);
            const double threaded = time_factorization(block, order, variant.panel);
            std::printf("%6d  %-12s %12.4f %12.4f %8.2f\n", order, variant.name, single, threaded, threaded / single);
        }
    }
    return 0;
}
