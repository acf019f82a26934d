#include "tests/support/test_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/server_processes.hpp"
#include "tests/support/test_matrices.hpp"

// The current environment, which run_command copies into each child's.
extern char** environ;

namespace kelsparse::test {
namespace {

using namespace std::chrono_literals;

// Namespace names are this prefix plus a process id; removeStale takes any name with the prefix as
// left from an earlier run.
constexpr const char* kNamespacePrefix = "kelsparse-host-";
// Interface names follow the same scheme, so removeStale deletes every link whose name starts with
// it.
constexpr const char* kInterfacePrefix = "kshost";
// Folders under the temporary directory starting with this stem are removed by removeStale.
constexpr const char* kFolderStem = "kelsparse_host";
constexpr const char* kSshd = "/usr/sbin/sshd";
// The lock is polled every 100 ms until this much time has passed.
constexpr auto kLockWait = 300s;     // another test host in use on the machine
constexpr auto kCommandLimit = 20s;  // a step of ip or ssh-keygen
// sshd must show its listening socket within this time.
constexpr auto kSshdStart = 10s;
// tearDown waits up to this long for each killed process.
constexpr auto kEndWait = 10s;

// Process ids of /proc, as numbers.
std::vector<int> all_processes() {
    // Only entries made wholly of digits are processes; with error_code an unreadable /proc yields
    // an empty list instead of an exception.
    std::vector<int> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

std::string network_namespace_of(int pid) {
    std::error_code error;
    // Processes in one network namespace share the same link text; on an error such as a process
    // that has ended, the result is empty.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", error).string();
}

// The value of `name` in the environment process `pid` started with ("" when not there).
std::string environment_value(int pid, const std::string& name) {
    // The file holds the starting environment as entries ended by NUL bytes; the first entry with
    // the prefix wins, and an unreadable file yields "".
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string prefix = name + "=";
    for (std::string entry; std::getline(file, entry, '\0');) {
        if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    }
    return "";
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each line feed, and a final line feed adds no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    // The stream state is checked once after all writes, so any failed write throws.
    if (!out) throw std::runtime_error("test host: cannot write " + path.string());
}

// Runs a step of making the host; its output goes into the error when it fails.
void step(const std::vector<std::string>& argv) {
    // Any status but 0 fails the step, including a command that ran out of its time.
    const CommandResult result = run_command(argv, kCommandLimit);
    if (result.status == 0) return;
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    throw std::runtime_error("test host: `" + command + "` failed (" + std::to_string(result.status) +
                             "): " + result.output);
}

// The socket inodes process `pid` holds.
std::set<unsigned long> socket_inodes(int pid) {
    std::set<unsigned long> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The links read "socket:[N]"; substr(8) skips the prefix and stoul stops at the closing
        // bracket.
        if (target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

// "address:port" of a local address of /proc/net/tcp ("0100007F:1F90") or tcp6: each group of 8
// hexadecimal digits is 4 bytes of the address as the machine reads them as an unsigned int.
std::string decode_address(const std::string& field, bool six) {
    // For "0100007F:1F90" the port is 0x1F90 = 8080, and the word 0x0100007F copied on a
    // little-endian machine gives bytes 7F 00 00 01, printed as 127.0.0.1.
    const std::size_t colon = field.find(':');
    const std::string hex = field.substr(0, colon);
    const unsigned long port = std::stoul(field.substr(colon + 1), nullptr, 16);
    unsigned char bytes[16] = {};
    // IPv4 fields have one 8-digit group and IPv6 fields four; the loop stops at whichever comes
    // first.
    for (std::size_t word = 0; word * 8 < hex.size() && word < 4; ++word) {
        const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + 4 * word, &value, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(six ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    // IPv6 addresses are bracketed so the last colon still separates the port.
    return six ? "[" + std::string(text) + "]:" + std::to_string(port) : std::string(text) + ":" + std::to_string(port);
}

}  // namespace

// Returns the first missing prerequisite as a reason, or "" when everything is present.
std::string test_host_unavailable() {
    if (::geteuid() != 0) return "a test host needs root (network namespaces, an sshd)";
    if (::access(kSshd, X_OK) != 0) return std::string("a test host needs the OpenSSH server (") + kSshd + ")";
    if (run_command({"ssh", "-V"}, kCommandLimit).status != 0) return "a test host needs the OpenSSH client (ssh)";
    // Any exit status is accepted here; only a negative status, given when the program does not
    // end normally, counts as missing.
    if (run_command({"ssh-keygen", "-?"}, kCommandLimit).status < 0) return "a test host needs ssh-keygen";
    if (run_command({"ip", "netns", "list"}, kCommandLimit).status != 0)
        return "a test host needs `ip netns` (iproute2)";
    return "";
}

// Runs argv with the current environment plus `environment`, whose entries replace inherited ones
// of the same name; stdout and stderr are captured together.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const std::vector<std::string>& environment) {
    CommandResult result;
    std::vector<std::string> variables = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so an added "PATH=..." replaces PATH but not PATHX.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const std::string& added) { return added.rfind(name, 0) == 0; });
        if (!replaced) variables.push_back(entry);
    }
    std::vector<char*> envp, args;
    // The char pointers point into `variables` and `words`, which outlive the spawn.
    for (std::string& entry : variables) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);

    const std::string outputFile = temp_path("command");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr goes to the same file as stdout, so the output keeps both interleaved.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child keeps no other descriptor of this process, such as the host lock.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno.
    const int failure = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        // The status keeps its default when the program could not be started.
        std::remove(outputFile.c_str());
        result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(failure);
        return result;
    }
    // Polls every 10 ms; an EINTR wait is retried, other wait errors stop the loop.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            // A child ended by a signal gets -1.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (ended < 0 && errno != EINTR) break;
        // Past the limit the child is killed and reaped, and the status keeps its default.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The output is read even after a kill, so a timed-out step still shows what it printed.
    result.output = read_file(outputFile);
    std::remove(outputFile.c_str());
    return result;
}

// Reads the tables under /proc/<pid>/net, which list the sockets of that process's own network
// namespace, so this also works for sshd inside the namespace; only sockets the process holds are
// kept.
std::vector<std::string> listening_addresses(int pid) {
    const std::set<unsigned long> inodes = socket_inodes(pid);
    std::vector<std::string> addresses;
    for (const bool six : {false, true}) {
        std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + (six ? "tcp6" : "tcp"));
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            // Lines that do not parse into all ten fields are skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            // State 0A is the listening state in the kernel's table.
            if (state == "0A" && inodes.count(inode) != 0) addresses.push_back(decode_address(local, six));
        }
    }
    return addresses;
}

bool listens_only_on(const std::string& listening, const std::vector<std::string>& own) {
    const std::string address = listening.substr(0, listening.rfind(':'));
    if (address == "[::1]" || address.rfind("127.", 0) == 0 || address.rfind("[::ffff:127.", 0) == 0) return true;
    return std::any_of(own.begin(), own.end(), [&](const std::string& allowed) {
        return address == allowed || address == "[::ffff:" + allowed + "]";
    });
}

TestHost::TestHost() {
    try {
        // A throwing constructor runs no destructor, so tearDown undoes the partial work before
        // the exception goes on.
        create();
    } catch (...) {
        tearDown();
        throw;
    }
}

TestHost::~TestHost() {
    tearDown();
}

// The marker variable carries this host's namespace name, so markedProcesses can find every
// process started with this environment.
std::vector<std::pair<std::string, std::string>> TestHost::clientEnvironment() const {
    return {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
            {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
            {"OMPI_MCA_plm_rsh_agent", rshAgent()},
            {"KELSPARSE_ENGINE_INTERFACE", interface_},
            {kMarkerVariable, namespace_}};
}

void TestHost::create() {
    // One test host at a time: the addresses are fixed.
    const std::string lockFile = (std::filesystem::temp_directory_path() / "kelsparse-test-host.lock").string();
    // O_CLOEXEC keeps spawned commands and sshd from holding the lock.
    lock_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) throw std::runtime_error("test host: cannot open " + lockFile);
    const auto lockDeadline = std::chrono::steady_clock::now() + kLockWait;
    // A non-blocking lock polled every 100 ms lets the wait end at the deadline instead of
    // blocking.
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= lockDeadline) {
            ::close(lock_);
            lock_ = -1;
            throw std::runtime_error("test host: another one has been in use for too long (" + lockFile + ")");
        }
        std::this_thread::sleep_for(100ms);
    }
    // Runs only with the lock held, so nothing it removes can belong to a live host.
    removeStale();

    // Names come from this process id, which removeStale later compares with running processes.
    const std::string id = std::to_string(::getpid());
    namespace_ = kNamespacePrefix + id;
    interface_ = kInterfacePrefix + id;
    std::string pattern = temp_path(kFolderStem) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test host: cannot make a folder");
    folder_ = pattern;

    // The namespace and the pair; the pair's end in it takes the same name as this side's, as the
    // interfaces of the hosts of a cluster usually have.
    const std::string peer = interface_ + "p";
    const std::string subnet = "/29";
    // The peer is moved into the namespace before it is renamed, since two links of one name
    // cannot exist in the same namespace.
    step({"ip", "netns", "add", namespace_});
    step({"ip", "link", "add", interface_, "type", "veth", "peer", "name", peer});
    step({"ip", "link", "set", peer, "netns", namespace_});
    step({"ip", "-n", namespace_, "link", "set", peer, "name", interface_});
    // Both ends are on one /29, this side at kLocalAddress and the host at kAddress.
    step({"ip", "addr", "add", kLocalAddress + subnet, "dev", interface_});
    step({"ip", "link", "set", interface_, "up"});
    step({"ip", "-n", namespace_, "addr", "add", kAddress + subnet, "dev", interface_});
    // The silent address on the host's loopback: reachable through the pair, but not an address of
    // the pair's interface, where OpenMPI would take it for the host's own.
    step({"ip", "-n", namespace_, "addr", "add", kSilentAddress + std::string("/32"), "dev", "lo"});
    step({"ip", "-n", namespace_, "link", "set", "lo", "up"});
    step({"ip", "-n", namespace_, "link", "set", interface_, "up"});

    // Keys and configurations, all in the folder.
    const std::filesystem::path hostKey = folder_ / "host_key", clientKey = folder_ / "client_key";
    step({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kelsparse test host", "-f", hostKey.string()});
    step({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kelsparse test client", "-f", clientKey.string()});
    // The client key is accepted only from this side's address.
    write_lines(folder_ / "authorized_keys",
                {"from=\"" + std::string(kLocalAddress) + "\" " + read_file(clientKey.string() + ".pub")});
    const std::string folder = folder_.string();
    write_lines(
        folder_ / "sshd_config",
        {"ListenAddress " + std::string(kAddress) + ":22", "HostKey " + hostKey.string(), "PidFile none",
         "AuthorizedKeysFile " + folder + "/authorized_keys", "PermitRootLogin prohibit-password",
         "PubkeyAuthentication yes", "PasswordAuthentication no", "KbdInteractiveAuthentication no", "UsePAM no",
         // The keys lie in a folder below the world-writable temporary folder.
         "StrictModes no", "AllowTcpForwarding no", "X11Forwarding no", "PrintMotd no",
         "AcceptEnv OMPI_ALLOW_RUN_AS_ROOT OMPI_ALLOW_RUN_AS_ROOT_CONFIRM ASAN_OPTIONS UBSAN_OPTIONS"});
    // No ConnectTimeout: bounding the wait for a silent host is the engine's part. Every other
    // target fails at once instead of being reached. The sanitizers' settings of a sanitizer build
    // go along, so that the host's processes report as this side's do.
    write_lines(
        folder_ / "ssh_config",
        {"Host * !" + std::string(kAddress) + " !" + kSilentAddress, "  ProxyCommand /bin/false", "Host *",
         "  User root", "  IdentityFile " + clientKey.string(), "  IdentitiesOnly yes",
         "  UserKnownHostsFile " + folder + "/known_hosts", "  GlobalKnownHostsFile /dev/null",
         "  StrictHostKeyChecking accept-new", "  BatchMode yes", "  PasswordAuthentication no", "  LogLevel ERROR",
         "  SetEnv OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1", "  SendEnv ASAN_OPTIONS UBSAN_OPTIONS"});

    // sshd checks that its privilege separation folder exists.
    std::error_code error;
    // create_directory returns true only when it made the folder, so tearDown removes only a
    // folder this object created.
    madePrivilegeFolder_ = std::filesystem::create_directory("/run/sshd", error);
    if (error) throw std::runtime_error("test host: cannot make /run/sshd: " + error.message());

    // sshd in the namespace, with a host name of its own (a UTS namespace): `ip netns exec` enters
    // the network namespace and runs sshd in its place, so the child is the sshd.
    const std::string log = (folder_ / "sshd.log").string();
    const std::string config = (folder_ / "sshd_config").string();
    // The argument vector is built before fork, so the child only opens, duplicates and execs.
    std::vector<std::string> words = {"ip", "netns", "exec", namespace_, kSshd, "-D", "-e", "-f", config};
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    const int pid = ::fork();
    if (pid < 0) throw std::runtime_error("test host: cannot fork");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0)
            ::_exit(126);
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        // The new UTS namespace gives sshd its own host name without changing this machine's.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kHostName, std::strlen(kHostName)) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    sshd_ = pid;
    const std::string listening = std::string(kAddress) + ":22";
    const auto sshdDeadline = std::chrono::steady_clock::now() + kSshdStart;
    // Polls every 20 ms until sshd listens on kAddress:22; if sshd ends or the deadline passes,
    // the log goes into the error.
    for (;;) {
        const std::vector<std::string> addresses = listening_addresses(sshd_);
        if (std::find(addresses.begin(), addresses.end(), listening) != addresses.end()) break;
        if (!process_running(sshd_) || std::chrono::steady_clock::now() >= sshdDeadline) {
            throw std::runtime_error("test host: sshd did not listen on " + listening + ": " + read_file(log));
        }
        std::this_thread::sleep_for(20ms);
    }
    // The namespace link of sshd identifies every other process in the namespace for processes().
    namespaceLink_ = network_namespace_of(sshd_);

    // The silent listener: a socket made by a thread that enters the namespace (a network
    // namespace is a thread's own); the socket stays in it. Nothing ever accepts on it, so a
    // connection completes and then waits for a greeting that never comes.
    const std::string namespaceFile = "/run/netns/" + namespace_;
    // setns changes only the calling thread's namespace, so a separate thread keeps the main
    // thread in its own; join comes before silent_ is read, which is why capturing by reference
    // holds.
    std::thread([&] {
        const int ns = ::open(namespaceFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (::setns(ns, CLONE_NEWNET) == 0) {
            // The socket is non-blocking, so silentConnections' accept4 returns instead of waiting
            // when nothing is queued.
            silent_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(22);
            ::inet_pton(AF_INET, kSilentAddress, &address.sin_addr);
            if (silent_ >= 0 && (::bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                                 ::listen(silent_, 64) != 0)) {
                ::close(silent_);
                silent_ = -1;
            }
        }
        ::close(ns);
    }).join();
    if (silent_ < 0) throw std::runtime_error("test host: cannot listen on " + std::string(kSilentAddress) + ":22");
}

void TestHost::removeStale() {
    // With the lock held, any marked process, namespace or interface of these names is left from a
    // test host whose process was killed: the processes are ended, the rest removed.
    const int self = static_cast<int>(::getpid());
    for (const int pid : all_processes()) {
        // Any process carrying the marker, whatever its value, is killed, not only those of one
        // namespace.
        if (pid != self && process_running(pid) && !environment_value(pid, kMarkerVariable).empty()) kill_process(pid);
    }
    for (const std::string& line : lines_of(run_command({"ip", "netns", "list"}, kCommandLimit).output)) {
        // The first word of each line is the namespace name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kNamespacePrefix, 0) != 0) continue;
        for (const std::string& pid : lines_of(run_command({"ip", "netns", "pids", name}, kCommandLimit).output)) {
            // Processes still inside a namespace are killed before it is deleted.
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) kill_process(std::stoi(pid));
        }
        run_command({"ip", "netns", "del", name}, kCommandLimit);
    }
    for (const std::string& line : lines_of(run_command({"ip", "-o", "link", "show"}, kCommandLimit).output)) {
        // "12: kshost1234@if11: <BROADCAST,..."
        const std::size_t start = line.find(": ");
        if (start == std::string::npos) continue;
        // For "12: kshost1234@if11: <BROADCAST,..." the name runs from after ": " to the next '@'
        // or ':', giving "kshost1234".
        const std::string name = line.substr(start + 2, line.find_first_of("@:", start + 2) - start - 2);
        if (name.rfind(kInterfacePrefix, 0) == 0) run_command({"ip", "link", "del", name}, kCommandLimit);
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
        if (entry.path().filename().string().rfind(kFolderStem, 0) == 0)
            std::filesystem::remove_all(entry.path(), error);
    }
}

// Each field is reset after use, so a second call finds nothing to undo.
void TestHost::tearDown() {
    if (silent_ >= 0) ::close(silent_);
    silent_ = -1;
    if (!namespace_.empty()) {
        // The marked processes on this side first (servers, their daemons, ssh), then the host's.
        std::vector<int> left = markedProcesses();
        for (const int pid : left) ::kill(pid, SIGKILL);
        // Without a recorded link, an empty link would match every process whose namespace could
        // not be read.
        if (!namespaceLink_.empty()) {
            for (const int pid : processes()) {
                ::kill(pid, SIGKILL);
                left.push_back(pid);
            }
        }
        // sshd is this process's child, so it is reaped here instead of waited for by polling.
        if (sshd_ > 0) {
            ::kill(sshd_, SIGKILL);
            ::waitpid(sshd_, nullptr, 0);
        }
        for (const int pid : left) wait_for_exit(pid, kEndWait);
        // Deleting this end of the veth pair also removes the end inside the namespace.
        run_command({"ip", "link", "del", interface_}, kCommandLimit);
        run_command({"ip", "netns", "del", namespace_}, kCommandLimit);
    }
    sshd_ = -1;
    namespace_.clear();
    namespaceLink_.clear();
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    folder_.clear();
    if (madePrivilegeFolder_) std::filesystem::remove("/run/sshd", error);  // only when still empty
    madePrivilegeFolder_ = false;
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

std::vector<std::string> TestHost::interfaceAddresses(bool onHost) const {
    std::vector<std::string> argv = {"ip", "-o", "addr", "show", "dev", interface_};
    // With onHost, "-n namespace" goes right after "ip" to list the host's side of the pair.
    if (onHost) argv.insert(argv.begin() + 1, {"-n", namespace_});
    // "15: kshost1234    inet 10.213.44.1/29 scope global kshost1234\ ..."
    std::vector<std::string> addresses;
    for (const std::string& line : lines_of(run_command(argv, kCommandLimit).output)) {
        std::istringstream words(line);
        std::string number, name, family, address;
        if (!(words >> number >> name >> family >> address)) continue;
        // The prefix length is cut off, and IPv6 addresses are bracketed to match the form
        // listening_addresses gives.
        address = address.substr(0, address.find('/'));
        if (family == "inet") addresses.push_back(address);
        if (family == "inet6") addresses.push_back("[" + address + "]");
    }
    return addresses;
}

std::vector<int> TestHost::processes() const {
    std::vector<int> found;
    for (const int pid : all_processes()) {
        // sshd is left out because tearDown kills and reaps it on its own.
        if (pid != sshd_ && network_namespace_of(pid) == namespaceLink_ && process_running(pid)) found.push_back(pid);
    }
    return found;
}

std::vector<int> TestHost::markedProcesses() const {
    const int self = static_cast<int>(::getpid());
    std::vector<int> found;
    for (const int pid : all_processes()) {
        // Only the marker equal to this host's namespace name counts, unlike removeStale, which
        // takes any value.
        if (pid != self && process_running(pid) && environment_value(pid, kMarkerVariable) == namespace_) {
            found.push_back(pid);
        }
    }
    return found;
}

int TestHost::silentConnections() {
    int count = 0;
    // Each pending connection is accepted and closed; the non-blocking socket ends the loop once
    // none are queued, so the count covers the connections since the last call.
    for (int connection; (connection = ::accept4(silent_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) {
        ::close(connection);
    }
    return count;
}

}  // namespace kelsparse::test
