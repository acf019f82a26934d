// A second host on this machine for tests of jobs that span hosts (the tests run as root): a network
// namespace of its own, with a host name of its own, joined to this one by a veth pair; an sshd in it
// that admits root by a key made for the test only; and a silent address whose port 22 accepts
// connections and never answers. Only loopback and these addresses are ever the target of a test.
//
//   this side   10.213.44.1/29 on the pair's end here (named interfaceName())
//   the host    10.213.44.2/29 on the pair's end there (the same name), sshd on 10.213.44.2:22 only
//   silent      10.213.44.3/32 on the host's loopback, port 22 listened on and never accepted
//
// The ssh client of the tests reads a private configuration (the key, a known-hosts file of its own,
// batch mode, OpenMPI's consent to run as root sent along); OpenMPI's launcher is pointed at it
// through the environment of the server (clientEnvironment()). One test host exists at a time on the
// machine (a lock file); what an earlier test host left when its process was killed is removed first.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelsparse::test {

// Why no test host can be made here ("" when one can): not root, `ip netns` or sshd missing.
std::string test_host_unavailable();

// The outcome of a command run by run_command.
struct CommandResult {
    int status = -1;     // its exit status; -1 when it could not start, was killed or passed its limit
    std::string output;  // its standard output and error
};

// Runs `argv` (the program is looked up on PATH) with the variables `environment` ("NAME=value")
// added to this process's, its standard input /dev/null; ends it with SIGKILL when it passes `limit`.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const std::vector<std::string>& environment = {});

// The TCP sockets process `pid` listens on, as "address:port" ("0.0.0.0:22", "[::]:22"), read from
// the tables of its own network namespace; empty when it has gone.
std::vector<std::string> listening_addresses(int pid);

// Whether a listening address from listening_addresses() is on loopback (127.0.0.0/8, ::1, or
// 127.0.0.0/8 mapped into IPv6) or on one of `own` (as interfaceAddresses() gives them; the IPv4
// ones also mapped into IPv6).
bool listens_only_on(const std::string& listening, const std::vector<std::string>& own);

class TestHost {
public:
    static constexpr const char* kLocalAddress = "10.213.44.1";
    static constexpr const char* kAddress = "10.213.44.2";
    static constexpr const char* kSilentAddress = "10.213.44.3";
    static constexpr const char* kHostName = "kelsparse-test-host";
    // Set in the environment of the server (clientEnvironment()), which passes it on to every process
    // it starts on this side: it marks the processes of this test host's jobs.
    static constexpr const char* kMarkerVariable = "KELSPARSE_TEST_HOST";

    // Throws std::runtime_error naming the step that failed, after removing what it had made.
    TestHost();
    // Ends every process of the namespace and every marked process on this side, removes the
    // namespace, the pair, the silent listener and the folder.
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const std::string& interfaceName() const { return interface_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string sshConfig() const { return (folder_ / "ssh_config").string(); }
    // OpenMPI's remote shell command for the host: ssh with the private configuration.
    std::string rshAgent() const { return "ssh -F " + sshConfig(); }
    int sshdPid() const { return sshd_; }

    // What the environment of a server that runs jobs on this host holds: OpenMPI's consent to run
    // as root, its launcher's ssh command, the interface of the jobs, the marker.
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;

    // The addresses of the pair's end on this side or on the host ("10.213.44.1", "[fe80::...]").
    std::vector<std::string> interfaceAddresses(bool onHost) const;

    // Every process in the host's namespace but its listening sshd.
    std::vector<int> processes() const;
    // Every process on this side whose environment holds the marker, this process excepted.
    std::vector<int> markedProcesses() const;
    // The connections the silent address has been asked for since the last call (each is closed).
    int silentConnections();

private:
    void create();
    void tearDown();
    void removeStale();

    std::string namespace_;
    std::string interface_;
    std::filesystem::path folder_;
    std::string namespaceLink_;  // /proc/<pid>/ns/net of the host's processes
    int lock_ = -1;
    int sshd_ = -1;
    int silent_ = -1;
    bool madePrivilegeFolder_ = false;
};

}  // namespace kelsparse::test
