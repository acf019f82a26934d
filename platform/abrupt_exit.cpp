/*
 * Hooks live in four atomic slots that are filled in the order they are registered, and
 * abrupt_exit calls each filled slot in that order before _exit.
 */
#include "platform/abrupt_exit.hpp"

#include <unistd.h>

#include <array>
#include <atomic>

namespace kelsparse::platform {
namespace {

constexpr std::size_t kMostHooks = 4;
std::array<std::atomic<AbruptExitHook>, kMostHooks> hooks{};

}  // namespace

void on_abrupt_exit(AbruptExitHook hook) {
    for (std::atomic<AbruptExitHook>& slot : hooks) {
        AbruptExitHook empty = nullptr;
        // The compare-exchange claims a slot only while it is empty, so concurrent registrations
        // never share one, and a fifth hook is dropped.
        if (slot.compare_exchange_strong(empty, hook)) return;
    }
}

void abrupt_exit(int status) {
    for (const std::atomic<AbruptExitHook>& slot : hooks) {
        if (const AbruptExitHook hook = slot.load(); hook != nullptr) hook();
    }
    ::_exit(status);
}

}  // namespace kelsparse::platform
