// The OpenMPI settings of a job, put into the keeper's environment before it starts rank 0 (rank 0,
// the MPI daemon and the workers take them from there; the launcher passes them to the daemons on
// other hosts). A setting the user made in the environment stands; the job's own private session
// folder is always set (inside the user's folder when the user named one), and the library that
// keeps the job's listeners on its interface or loopback (kBindLibrary, beside the keeper) is
// preloaded after the user's own.
#pragma once

#include <string>

namespace kelsparse::mumps {

struct JobEnvironment {
    int ranks = 1;
    std::string hostsFile;  // empty: this machine only
    double startSeconds = 0.0;
};

// Sets the settings; returns the job's private session folder ("" when it could not be made), which
// the keeper removes whole when the job ends.
std::string set_job_environment(const JobEnvironment& job);

// The network interface the ranks of a job listen on: "lo" when every host of the hosts file is this
// machine; otherwise KELSPARSE_ENGINE_INTERFACE, or the one whose route leads to the first host that
// is not this machine ("lo" when it cannot be resolved).
std::string job_interface(const std::string& hostsFile);

}  // namespace kelsparse::mumps
