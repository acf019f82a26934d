// kelsparse register / unregister: KelSparseExe run with -RegServer or -UnregServer into the
// user's registry (the one KELSPARSE_REGISTRY names, else the per-user default); kelsparse status:
// what that registry holds for CoKelSparse.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kelsparse/client.hpp"
#include "platform/registry.hpp"
#include "platform/server_start.hpp"
#include "platform/system_messages.hpp"
#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/report.hpp"
#include "tools/kelsparse/run_steps.hpp"
#include "tools/lib/frontend/session.hpp"

// The calling process's environment, handed unchanged to the spawned program.
extern char** environ;

namespace kelsparse::command {
namespace {

// Runs `program` with `arguments` (standard streams inherited) and returns its exit status.
int run_program(const std::string& program, std::vector<std::string> arguments) {
    // argv[0] is the program itself by convention. `arguments` is taken by value, so inserting it
    // here leaves the caller's vector untouched.
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // The pointers point into the strings of `arguments`, so that vector must not change until
    // posix_spawn returns. argv ends with the null pointer that posix_spawn requires.
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Flushing first keeps this process's buffered output from appearing after the child's output
    // on the shared descriptors.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(failure). The
    // path is used as given, with no PATH search.
    const int failure = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failure != 0) {
        throw CommandError(ErrorKind::ServerUnavailable, program + ": cannot be run: " + std::strerror(failure));
    }
    int status = 0;
    // Retries waitpid when a signal interrupts it; any other error is a failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw CommandError(ErrorKind::Failure, program + ": lost track of the process");
    }
    // A normal exit gives its status. A child ended by a signal becomes an error naming the signal
    // number.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    throw CommandError(ErrorKind::Failure, program + " ended by signal " + std::to_string(WTERMSIG(status)));
}

// Key of the CoKelSparse class, "CLSID\\" followed by its GUID string; LocalServer32 and ProgID
// are read beneath it.
std::string class_key() {
    return "CLSID\\" + guid_registry_string(CLSID_CoKelSparse);
}

// Accepts only an absolute path to an executable that is not a directory; a relative path or an
// empty string is rejected before any file-system call. The directory test is needed because
// access grants X_OK on a searchable directory.
bool runnable(const std::string& program) {
    return !program.empty() && program[0] == '/' && ::access(program.c_str(), X_OK) == 0 &&
           !std::filesystem::is_directory(program);
}

}  // namespace

// Register and unregister share this code; `unregister` picks the report name and the server
// option.
int run_register(const RegistrationOptions& options, bool unregister) {
    Report report(unregister ? "unregister" : "register", options.json, false);
    return run_reported(report, [&] {
        // With options.server empty, the server next to this command is used. A given path is made
        // absolute so that runnable() can accept it.
        const std::string server =
            options.server.empty() ? server_beside_command().string() : absolute_path(options.server);
        if (!runnable(server)) {
            throw CommandError(ErrorKind::ServerUnavailable,
                               server + ": the server program does not exist or cannot be run");
        }
        const std::string option = unregister ? "-UnregServer" : "-RegServer";
        // Taken before the server runs, for the report and the failure message.
        const std::string registry = platform::registry_location().string();
        // -s: no success message; a failure message still goes to standard error.
        const int status = run_program(server, {"-s", option});
        // On a nonzero exit the store is probed with a read that does nothing. If the store cannot
        // be read, the error gives the system message and the remedy; otherwise it names the
        // registry location.
        if (status != 0) {
            // A store that cannot be read is the one failure the user mends by hand: say how.
            const HRESULT read = platform::registry_read(platform::RegistryRoot::ClassesRoot,
                                                         [](const platform::RegistryReader&) { return S_OK; });
            throw CommandError(ErrorKind::Failure,
                               server + " " + option + " failed with exit status " + std::to_string(status) +
                                   (read == REGDB_E_READREGDB ? ": " + platform::system_message_text(read) + " " +
                                                                    platform::damaged_store_remedy()
                                                              : " (registry " + registry + ")"));
        }
        Json registration;
        registration["server"] = server;
        registration["option"] = option;
        registration["registry"] = registry;
        std::string commandLine;
        // A value that cannot be read is not an error: the section is then written without
        // "command_line".
        if (platform::registry_read_class_value(class_key() + "\\LocalServer32", "", commandLine) == S_OK) {
            registration["command_line"] = commandLine;
        }
        report.section("registration", std::move(registration));
    });
}

int run_status(bool json) {
    Report report("status", json, false);
    return run_reported(report, [&] {
        const std::filesystem::path registry = platform::registry_location();
        std::string commandLine, progId;
        // The return values of read_value are ignored, so only a failure of the whole read is an
        // error, and a value that is not filled in stays empty.
        const HRESULT read =
            platform::registry_read(platform::RegistryRoot::ClassesRoot, [&](const platform::RegistryReader& reader) {
                reader.read_value(class_key() + "\\LocalServer32", "", commandLine);
                reader.read_value(class_key() + "\\ProgID", "", progId);
                return S_OK;
            });
        // A store that cannot be read is reported as server unavailable; the remedy is added only
        // for REGDB_E_READREGDB.
        if (!succeeded(read)) {
            throw CommandError(ErrorKind::ServerUnavailable,
                               registry.string() + ": " + platform::system_message_text(read) +
                                   (read == REGDB_E_READREGDB ? " " + platform::damaged_store_remedy() : ""));
        }
        // The first word of the registered command line is taken as the program. An empty line
        // gives an empty program, which runnable() rejects.
        const std::vector<std::string> words = platform::split_command_line(commandLine);
        const std::string program = words.empty() ? "" : words[0];
        const std::string beside = server_beside_command().string();

        Json status;
        status["registry"] = registry.string();
        status["registry_exists"] = std::filesystem::exists(registry);
        status["class_id"] = guid_registry_string(CLSID_CoKelSparse);
        // Registered means that the LocalServer32 value is non-empty.
        status["registered"] = !commandLine.empty();
        status["command_line"] = commandLine;
        status["program"] = program;
        status["program_runs"] = runnable(program);
        status["prog_id"] = progId;
        status["server_beside_command"] = beside;
        status["server_beside_command_runs"] = runnable(beside);
        report.section("status", std::move(status));
        // The section is already in the report before these checks throw, so a JSON report still
        // carries the status when the command fails.
        if (commandLine.empty()) {
            throw CommandError(ErrorKind::ServerUnavailable, "CoKelSparse is not registered in " + registry.string() +
                                                                 ": run `kelsparse register` (or `" + beside +
                                                                 " -RegServer`)");
        }
        // A registered program that is missing or not executable is also a failure. The message
        // falls back to the whole line when it has no first word.
        if (!runnable(program)) {
            throw CommandError(ErrorKind::ServerUnavailable,
                               "the registered server program " + (program.empty() ? commandLine : program) +
                                   " does not exist or cannot be run: run `kelsparse register` to register " + beside);
        }
    });
}

}  // namespace kelsparse::command
