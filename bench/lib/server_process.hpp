// The service object in a server process, for the benchmarks: a private registry in a temporary
// directory in which CoKelSparse runs the built KelSparseExe, activations through the runtime, and
// the end of each server process as soon as its object is released.
#pragma once

#include <string>
#include <vector>

#include "bench/lib/object_solver.hpp"
#include "platform/com.hpp"

namespace kelsparse::bench {

// For the life of the object: a temporary directory holding a private registry, named by
// KELSPARSE_REGISTRY, with LocalServer32 of CoKelSparse set to the quoted path of the built
// KelSparseExe, and the runtime initialised on the calling thread. The user's registry is never read
// or written. The directory is also the servers' working directory (their logs go there).
class PrivateServerRegistry {
public:
    PrivateServerRegistry();
    ~PrivateServerRegistry();
    PrivateServerRegistry(const PrivateServerRegistry&) = delete;
    PrivateServerRegistry& operator=(const PrivateServerRegistry&) = delete;

    const std::string& directory() const { return directory_; }

    // A new server process and its object; null with the result code in `result` on failure. The
    // handle's release gives the object back and then ends the process with SIGKILL (it would
    // otherwise wait five seconds before it quits), so that no server outlives its measurement.
    ObjectHandle activate(HRESULT& result) const;

private:
    std::string directory_;
    std::string previousRegistry_;
    bool hadRegistry_ = false;
    HRESULT registered_ = S_OK;
};

// The registry of this process's servers, made at its first use and removed at the exit.
const PrivateServerRegistry& private_server_registry();

// One activation timed: from the call of CoCreateInstance to its return (the process started, the
// class object offered and the object created) and to the reply to the first call, SetConfig.
struct ActivationTime {
    double createdMs = 0.0;
    double firstReplyMs = 0.0;
};

// `count` activations one after another, each released and its process ended before the next;
// fewer when an activation fails (its result code in `failure`).
std::vector<ActivationTime> time_activations(const PrivateServerRegistry& registry, int count, HRESULT& failure);

}  // namespace kelsparse::bench
