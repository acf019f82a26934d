// The thread count of the BLAS for the dense kernels.
//
// The full parts of sparse factorizations are small dense blocks; on them the threads that OpenBLAS
// starts cost more than they save, so the kernel runs the BLAS on one thread unless the user set a
// count in the environment that OpenBLAS reads itself.
#include <cstdlib>

#include "ks20/full_factor.hpp"

extern "C" void openblas_set_num_threads(int);

namespace kelsparse {
namespace {

constexpr int kDenseThreads = 1;

bool user_chose_thread_count() {
    return std::getenv("OPENBLAS_NUM_THREADS") != nullptr || std::getenv("OMP_NUM_THREADS") != nullptr;
}

bool configure_once() {
    if (!user_chose_thread_count()) openblas_set_num_threads(kDenseThreads);
    return true;
}

}  // namespace

void ks20_configure_blas_threads() {
    static const bool configured = configure_once();  // thread-safe, once per process
    (void)configured;
}

}  // namespace kelsparse
