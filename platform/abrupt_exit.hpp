// Ending the process at once, from any thread, without the usual way out (no destructors, no
// handlers at exit). What the process started and that must not outlive it (the processes of a
// job it runs) registers a hook that ends it; the hooks run on the ending thread, in the order
// they were registered, just before the process ends.
#pragma once

namespace kelsparse::platform {

using AbruptExitHook = void (*)();

// Registers `hook` (at most a few per process; more are ignored).
void on_abrupt_exit(AbruptExitHook hook);

// Runs the hooks and ends the process with `status`.
[[noreturn]] void abrupt_exit(int status);

}  // namespace kelsparse::platform
