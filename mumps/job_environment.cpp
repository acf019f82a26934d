#include "mumps/job_environment.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "mumps/engine.hpp"
#include "mumps/hosts_file.hpp"

namespace kelsparse::mumps {
namespace {

bool is_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// Sets `name` unless the user did.
void set_default(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 0);
}

// The hosts the hosts file names, in order.
std::vector<std::string> hosts_of(const std::string& hostsFile) {
    bool readable = false;
    std::vector<std::string> hosts;
    for (std::string& host : hosts_by_line(hostsFile, readable)) {
        if (!host.empty()) hosts.push_back(std::move(host));
    }
    return hosts;
}

// The interface of this machine that holds `address`; "" when none does.
std::string interface_holding(const sockaddr* address) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string name;
    for (const ifaddrs* entry = all; entry != nullptr && name.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != address->sa_family) continue;
        if (address->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const sockaddr_in*>(address);
            if (a->sin_addr.s_addr == b->sin_addr.s_addr) name = entry->ifa_name;
        } else if (address->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const sockaddr_in6*>(address);
            if (std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0) name = entry->ifa_name;
        }
    }
    ::freeifaddrs(all);
    return name;
}

// The interface whose route leads to `host` ("" when it cannot be resolved): a datagram socket
// connected to it (which sends nothing) takes the local address of that route.
std::string route_interface(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the ranks listen on IPv4 only
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "9", &hints, &found) != 0 || found == nullptr) return {};
    std::string name;
    const int probe = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && ::connect(probe, found->ai_addr, found->ai_addrlen) == 0) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            name = interface_holding(reinterpret_cast<const sockaddr*>(&local));
        }
    }
    if (probe >= 0) ::close(probe);
    ::freeaddrinfo(found);
    return name;
}

// Whether `word` passes through a remote shell's command line as it is.
bool shell_word(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/+-:@=", c) != nullptr;
    });
}

bool this_machine(const std::string& host) {
    char own[256] = {};
    ::gethostname(own, sizeof own - 1);
    return host == "localhost" || host == own || host == "127.0.0.1" || host == "::1";
}

std::string beside_keeper(const char* name) {
    std::error_code error;
    return (std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name).string();
}

}  // namespace

std::string job_interface(const std::string& hostsFile) {
    for (const std::string& host : hosts_of(hostsFile)) {
        if (this_machine(host)) continue;
        if (const char* chosen = std::getenv("KELSPARSE_ENGINE_INTERFACE"); chosen != nullptr && *chosen != '\0') {
            return chosen;
        }
        const std::string name = route_interface(host);
        return name.empty() ? "lo" : name;
    }
    return "lo";
}

std::string set_job_environment(const JobEnvironment& job) {
    // More ranks than slots or cores are allowed; ranks poll for messages instead of yielding the
    // core at every poll, unless the job has more ranks than the machine has cores. Yielding costs a
    // system call at every poll, and MUMPS polls at every node of its tree.
    set_default("OMPI_MCA_rmaps_base_oversubscribe", "1");
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    set_default("OMPI_MCA_mpi_yield_when_idle", job.ranks > cores ? "1" : "0");

    // Listeners. A job on this machine: the ranks talk through shared memory (UCX's shared-memory
    // transports; OpenMPI's own shared-memory transport does not connect a spawned job with its
    // parent) and listen on no socket; the daemon's out-of-band channel listens on loopback, IPv4
    // only. A job with other hosts: the ranks' transport and the daemons' channel on the job's
    // interface only.
    const std::string interface = job_interface(job.hostsFile);
    if (job.ranks == 1) set_default("OMPI_MCA_ess_singleton_isolated", "1");  // no daemon, no listener at all
    if (interface == "lo") {
        set_default("OMPI_MCA_pml", "ucx");
        set_default("OMPI_MCA_pml_ucx_tls", "any");
        set_default("OMPI_MCA_pml_ucx_devices", "any");
        set_default("UCX_TLS", "self,sm");
        set_default("OMPI_MCA_btl", "self");
    } else if (!is_set("OMPI_MCA_btl_tcp_if_exclude")) {
        set_default("OMPI_MCA_btl_tcp_if_include", interface);
    }
    if (!is_set("OMPI_MCA_oob_tcp_if_exclude")) set_default("OMPI_MCA_oob_tcp_if_include", interface);
    set_default("OMPI_MCA_btl_tcp_disable_family", "6");
    set_default("OMPI_MCA_oob_tcp_disable_ipv6_family", "1");
    set_default("PMIX_MCA_ptl_base_if_include", interface);
    set_default("PMIX_MCA_ptl_base_disable_ipv6_family", "1");

    // Sockets bound to every address are bound to the interface's address, or to loopback, instead
    // (OpenMPI binds some whatever its settings say): the library beside the keeper is preloaded
    // into rank 0, which the daemon and the workers here inherit, and into the daemons on other
    // hosts through the launch agent (the environment does not cross ssh; the library has the same
    // path on every host, as the worker program has). The user's own preloads stay.
    const std::string preload = beside_keeper(kBindLibrary);
    if (::access(preload.c_str(), R_OK) == 0) {
        ::setenv("KELSPARSE_BIND_INTERFACE", interface.c_str(), 1);
        const char* user = std::getenv("LD_PRELOAD");
        const std::string preloads = user != nullptr && *user != '\0' ? std::string(user) + ":" + preload : preload;
        ::setenv("LD_PRELOAD", preloads.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
        // Rank 0 of a sanitizer build: its runtime then is not the first library loaded.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string asan = std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
        if (!job.hostsFile.empty() && shell_word(preload) && shell_word(interface)) {
            set_default("OMPI_MCA_orte_launch_agent",
                        "env LD_PRELOAD=" + preload + " KELSPARSE_BIND_INTERFACE=" + interface + " orted");
        }
    }

    // The launcher's ssh never asks for a password and gives up on a host at the start's bound.
    if (!is_set("OMPI_MCA_plm_rsh_agent") && !is_set("OMPI_MCA_plm_rsh_args")) {
        const int seconds = std::max(1, static_cast<int>(std::ceil(job.startSeconds)));
        set_default("OMPI_MCA_plm_rsh_args", "-o BatchMode=yes -o ConnectTimeout=" + std::to_string(seconds));
    }

    // A private session folder, removed whole when the job ends.
    std::string base = "/tmp";
    if (const char* user = std::getenv("OMPI_MCA_orte_tmpdir_base"); user != nullptr && *user != '\0') {
        base = user;
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        base = tmp;
    }
    std::string folder = base + "/kelsparse-mumps-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return {};
    ::setenv("OMPI_MCA_orte_tmpdir_base", folder.c_str(), 1);
    return folder;
}

}  // namespace kelsparse::mumps
