// Waiting without sleeping, for what another thread or process writes into memory both see.
#pragma once

#include <chrono>

namespace kelsparse::platform {

// Tells the processor that this thread is waiting: the other hardware thread of its core runs
// meanwhile, and leaving the wait costs less.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Looks again and again, without sleeping, whether `done()` holds, for at most `budget`.
template <class Done>
bool spin_until(std::chrono::microseconds budget, Done done) {
    const auto end = std::chrono::steady_clock::now() + budget;
    do {
        for (int k = 0; k < 32; ++k) {
            if (done()) return true;
            cpu_pause();
        }
    } while (std::chrono::steady_clock::now() < end);
    return done();
}

}  // namespace kelsparse::platform
