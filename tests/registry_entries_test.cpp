// The server's registration through the real KelSparseExe, each test with a private registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.hpp"
#include "platform/system_messages.hpp"
#include "protocol/interface_table.hpp"
#include "server/command_line.hpp"
#include "server/exe_module.hpp"
#include "server/process_entry.hpp"
#include "server/type_library.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_directory.hpp"

// posix_spawn passes this environment to the child, so the server sees the KELSPARSE_REGISTRY
// value the fixture sets and writes into the test's private store.
extern char** environ;

namespace kelsparse::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryEditor;
using platform::RegistryReader;
using platform::RegistryRoot;

// The captions build the expected standard-error text of a shown message, together with box.
constexpr const char* kClassId = "{ED1633ED-A302-4777-AC56-FE329C1134E4}";
constexpr const char* kLibraryId = "{ED1633EE-A302-4777-AC56-FE329C1134E4}";
constexpr const char* kRegisterCaption = "KelSparseExe -RegServer";
constexpr const char* kUnregisterCaption = "KelSparseExe -UnregServer";

// A KelSparseExe started with `arguments`, its standard error in `errorFile`; killed when the
// object goes if it still runs.
class ServerProcess {
public:
    // words holds the program path and then the arguments; argv points into words, which therefore
    // must stay alive until posix_spawn has run.
    ServerProcess(const std::vector<std::string>& arguments, const fs::path& errorFile) {
        std::vector<std::string> words{KELSPARSE_SERVER_EXE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Standard input and output go to /dev/null, and standard error goes to errorFile,
        // truncated so that each run's messages stand alone.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = ::posix_spawn(&pid_, KELSPARSE_SERVER_EXE, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        // A failed spawn leaves pid_ at 0, so wait and the destructor then do nothing.
        if (error != 0) pid_ = 0;
        EXPECT_EQ(error, 0) << "cannot start " KELSPARSE_SERVER_EXE;
    }
    // A process still running is killed and then reaped, so no child outlives the test or stays
    // behind unreaped.
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would give two objects that both kill and reap one pid.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The exit status when the process ends within `limit`; nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        // Polls every 10 ms with WNOHANG until the child ends or the limit passes. A reaped child
        // sets pid_ to 0, so a later call also returns nullopt at once. A death by signal reports
        // 128 plus the signal number, for example 137 for SIGKILL.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    // 0 means there is no child left to wait for or kill.
    pid_t pid_ = 0;
};

using Values = std::map<std::string, std::string>;  // value name -> data
using Keys = std::map<std::string, Values>;         // key path -> its values

// Walks depth-first from path, joining names with a backslash; the root's children get no prefix.
// keys[child] is created before the values are read, so keys without values still appear with an
// empty map, as expected entries like {"AppID", {}} require.
void collect(const RegistryReader& reader, const std::string& path, Keys& keys) {
    std::vector<std::string> subkeys;
    reader.subkeys(path, subkeys);
    for (const std::string& name : subkeys) {
        const std::string child = path.empty() ? name : path + "\\" + name;
        Values& values = keys[child];
        std::vector<std::string> valueNames;
        reader.value_names(child, valueNames);
        for (const std::string& valueName : valueNames) reader.read_value(child, valueName, values[valueName]);
        collect(reader, child, keys);
    }
}

// Members are built in declaration order: the temporary directory, the store path inside it, then
// the variable pointing the registry there. Destruction runs backwards, so the variable is
// restored before the directory goes.
class RegistrationTest : public ::testing::Test {
protected:
    struct Outcome {
        int status;
        std::string messages;  // standard error
    };

    test::TemporaryWorkingDirectory directory;
    fs::path store = directory.path() / "registry.json";
    test::ScopedEnvironment location{"KELSPARSE_REGISTRY", store.c_str()};
    fs::path errors = directory.path() / "stderr.txt";
    // The canonical server path, compared with the paths that registration writes.
    const fs::path module = fs::canonical(KELSPARSE_SERVER_EXE);

    // Runs KelSparseExe to its end.
    Outcome run(const std::vector<std::string>& arguments) {
        // Waits up to 30 s. On a timeout the status reads -1 and the destructor kills the process.
        // The messages come from stderr.txt, which the spawn truncated for this run.
        ServerProcess process(arguments, errors);
        const std::optional<int> status = process.wait(30s);
        EXPECT_TRUE(status.has_value()) << "KelSparseExe did not end";
        return {status.value_or(-1), directory.read("stderr.txt")};
    }

    // The expected standard-error text of one shown message: caption, colon, the system text of
    // result, and a newline.
    static std::string box(const char* caption, HRESULT result) {
        return std::string(caption) + ": " + platform::system_message_text(result) + "\n";
    }

    // Every key of the classes root with its values.
    static Keys registry_keys() {
        // A result other than S_OK fails the calling test, but the map read so far is still
        // returned.
        Keys keys;
        EXPECT_EQ(platform::registry_read(RegistryRoot::ClassesRoot,
                                          [&](const RegistryReader& reader) {
                                              collect(reader, "", keys);
                                              return S_OK;
                                          }),
                  S_OK);
        return keys;
    }

    // Reads the whole classes root on every call.
    static bool has_key(const std::string& path) { return registry_keys().contains(path); }
};

TEST_F(RegistrationTest, CommandLinesRegisterUnregisterOrServe) {
    constexpr CommandAction Serve = CommandAction::Serve;
    constexpr CommandAction Register = CommandAction::Register;
    constexpr CommandAction Unregister = CommandAction::Unregister;
    struct Case {
        std::vector<std::string> arguments;
        CommandAction action;
        bool boxShown;
    };
    // Options may start with - or / and match whole words in any case. -s silences the message
    // only when it comes before the action word. The first action wins, as in -UnregServer
    // -RegServer, and words after it are ignored. Anything else means serving.
    const Case cases[] = {
        {{"/RegServer"}, Register, true},
        {{"-s", "-RegServer"}, Register, false},
        {{"-regserver"}, Register, true},
        {{"-RegServer", "-s"}, Register, true},
        {{"-REGSERVER", "more"}, Register, true},
        {{"-UnregServer", "-RegServer"}, Unregister, true},
        {{"/s", "/unregserver"}, Unregister, false},
        {{"/RegServerX"}, Serve, false},
        {{"-s"}, Serve, false},
        {{"RegServer"}, Serve, false},
        {{}, Serve, false},
    };
    const std::string classKey = std::string("CLSID\\") + kClassId;
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.arguments) line += " " + word;
        SCOPED_TRACE("KelSparseExe" + line);
        // Every case starts without a store.
        fs::remove(store);
        if (c.action == Unregister) {
            // An unregister case needs entries to remove, so the class is first registered
            // silently.
            ASSERT_EQ(run({"-s", "-RegServer"}).status, 0);
        }

        if (c.action == Serve) {
            ServerProcess process(c.arguments, errors);
            // A serving process must still run after 500 ms, must not create the store, and must
            // have written exactly kNoRuntimeMessage; leaving the scope kills it.
            EXPECT_FALSE(process.wait(500ms).has_value()) << "a serving process waits for its client";
            EXPECT_FALSE(fs::exists(store)) << "serving does not touch the registry";
            EXPECT_EQ(directory.read("stderr.txt"), kNoRuntimeMessage) << "says once what it waits for";
            continue;  // killed here
        }
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 0);
        const bool registering = c.action == Register;
        // Silent runs write nothing; shown ones write one S_OK message under their action's
        // caption.
        EXPECT_EQ(outcome.messages, c.boxShown ? box(registering ? kRegisterCaption : kUnregisterCaption, S_OK) : "");
        // The class key exists after registering and is gone after unregistering.
        EXPECT_EQ(has_key(classKey), registering);
    }
}

TEST_F(RegistrationTest, RegistrationWritesExactlyTheEntries) {
    ASSERT_EQ(run({"-s", "-RegServer"}).status, 0);
    const std::string clsid = kClassId;
    const std::string typeLib = std::string("TypeLib\\") + kLibraryId;
    // Compared as a whole map, so any missing or extra key or value fails. LocalServer32 holds the
    // module path in double quotes, the linux64 entry holds it bare, and HELPDIR holds its
    // directory.
    const Keys expected = {
        {"AppID", {}},
        {"AppID\\" + clsid, {{"", "KelSparseExe"}}},
        {"AppID\\KelSparseExe.EXE", {{"AppID", clsid}}},
        {"KelSparseExe.CoKelSparse.38.0", {{"", "CoKelSparse Class"}}},
        {"KelSparseExe.CoKelSparse.38.0\\CLSID", {{"", clsid}}},
        {"KelSparseExe.CoKelSparse", {{"", "CoKelSparse Class"}}},
        {"KelSparseExe.CoKelSparse\\CLSID", {{"", clsid}}},
        {"KelSparseExe.CoKelSparse\\CurVer", {{"", "KelSparseExe.CoKelSparse.38.0"}}},
        {"CLSID", {}},
        {"CLSID\\" + clsid, {{"", "CoKelSparse Class"}, {"AppID", clsid}}},
        {"CLSID\\" + clsid + "\\ProgID", {{"", "KelSparseExe.CoKelSparse.38.0"}}},
        {"CLSID\\" + clsid + "\\VersionIndependentProgID", {{"", "KelSparseExe.CoKelSparse"}}},
        {"CLSID\\" + clsid + "\\LocalServer32", {{"", "\"" + module.string() + "\""}}},  // quoted, blank or not
        {"CLSID\\" + clsid + "\\TypeLib", {{"", kLibraryId}}},
        {"TypeLib", {}},
        {typeLib, {}},
        {typeLib + "\\38.0", {{"", "KelSparseExe 38.0 Type Library"}}},
        {typeLib + "\\38.0\\0", {}},
        {typeLib + "\\38.0\\0\\linux64", {{"", module.string()}}},
        {typeLib + "\\38.0\\FLAGS", {{"", "0"}}},
        {typeLib + "\\38.0\\HELPDIR", {{"", module.parent_path().string()}}},
    };
    EXPECT_EQ(registry_keys(), expected);
    // type_library_key must name the versioned library key written above.
    EXPECT_EQ(type_library_key(), typeLib + "\\38.0");
}

// Registration deletes the class key's subtree before writing it and leaves everything else;
// unregistration deletes every key it wrote, never AppID, CLSID or TypeLib themselves.
TEST_F(RegistrationTest, RemovalRules) {
    const std::string classKey = std::string("CLSID\\") + kClassId;
    const std::string libraryKey = std::string("TypeLib\\") + kLibraryId;
    constexpr const char* otherClass = "CLSID\\{00000000-1111-2222-3333-444444444444}";
    constexpr const char* otherApplication = "AppID\\{00000000-1111-2222-3333-444444444444}";
    // Seeds a stale subkey and a stale value under the class key, plus another class, another
    // AppID and another library version. Each write runs only if the one before succeeded, and the
    // first failure is returned.
    ASSERT_EQ(platform::registry_update(RegistryRoot::ClassesRoot,
                                        [&](RegistryEditor& keys) {
                                            HRESULT result = keys.set_value(classKey + "\\Stale", "", "old");
                                            if (succeeded(result)) result = keys.set_value(classKey, "Stale", "old");
                                            if (succeeded(result)) result = keys.set_value(otherClass, "", "other");
                                            if (succeeded(result)) result = keys.create_key(otherApplication);
                                            if (succeeded(result))
                                                result = keys.set_value(libraryKey + "\\1.0", "", "v1");
                                            return result;
                                        }),
              S_OK);

    ASSERT_EQ(run({"-s", "-RegServer"}).status, 0);
    Keys keys = registry_keys();
    // After registration the stale subkey and value are gone, the fresh LocalServer32 is present,
    // and every unrelated entry survives.
    EXPECT_FALSE(keys.contains(classKey + "\\Stale"));
    EXPECT_FALSE(keys[classKey].contains("Stale"));
    EXPECT_TRUE(keys.contains(classKey + "\\LocalServer32"));
    EXPECT_TRUE(keys.contains(otherClass) && keys.contains(otherApplication) && keys.contains(libraryKey + "\\1.0"));

    ASSERT_EQ(run({"-s", "-UnregServer"}).status, 0);
    // What stays is the three roots, the unrelated entries, and libraryKey, which remains as the
    // parent of its 1.0 version.
    const Keys afterwards = {
        {"AppID", {}},
        {otherApplication, {}},
        {"CLSID", {}},
        {otherClass, {{"", "other"}}},
        {"TypeLib", {}},
        {libraryKey, {}},
        {libraryKey + "\\1.0", {{"", "v1"}}},
    };
    EXPECT_EQ(registry_keys(), afterwards);

    // Without other entries only the three roots stay; unregistering again changes nothing.
    fs::remove(store);
    ASSERT_EQ(run({"-s", "-RegServer"}).status, 0);
    ASSERT_EQ(run({"-s", "-UnregServer"}).status, 0);
    const Keys roots = {{"AppID", {}}, {"CLSID", {}}, {"TypeLib", {}}};
    EXPECT_EQ(registry_keys(), roots);
    // Unregistering with nothing registered still exits 0 and leaves the roots as they were.
    EXPECT_EQ(run({"-s", "-UnregServer"}).status, 0);
    EXPECT_EQ(registry_keys(), roots);
}

// A failure is shown even with -s, and its code is the exit status.
TEST_F(RegistrationTest, FailingRegistrationIsShownAndReturned) {
    // plain-file is a regular file, so no directory can be made beneath it and a store there
    // cannot be written.
    std::ofstream(directory.path() / "plain-file") << "x";
    const fs::path blocked = directory.path() / "plain-file" / "registry.json";  // its folder cannot be made
    // The text stops after "version":, so it cannot be parsed as a store.
    const std::string damaged = "{\"format\": \"KelSparse registry\", \"version\":";
    struct Case {
        const char* name;
        bool blockedStore;
        const char* option;
        const char* caption;
        HRESULT code;
        int status;
    };
    // A write failure is expected to exit 0x51 and a read failure 0x50; the first agrees with
    // exit_status(REGDB_E_WRITEREGDB) in the test below.
    const Case cases[] = {
        {"unwritable, register", true, "-RegServer", kRegisterCaption, REGDB_E_WRITEREGDB, 0x51},
        {"unwritable, unregister", true, "-UnregServer", kUnregisterCaption, REGDB_E_WRITEREGDB, 0x51},
        {"damaged, register", false, "-RegServer", kRegisterCaption, REGDB_E_READREGDB, 0x50},
        {"damaged, unregister", false, "-UnregServer", kUnregisterCaption, REGDB_E_READREGDB, 0x50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the damaged store. The blocked cases point the variable elsewhere, so
        // for them the file keeps the text written here.
        std::ofstream(store, std::ios::binary) << damaged;
        // Overrides the fixture's variable for this case only and is undone at the end of the
        // iteration.
        test::ScopedEnvironment storeLocation("KELSPARSE_REGISTRY", (c.blockedStore ? blocked : store).c_str());
        const Outcome outcome = run({"-s", c.option});
        // -s does not silence a failure: the message with its code is still expected.
        EXPECT_EQ(outcome.messages, box(c.caption, c.code));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(directory.read("registry.json"), damaged) << "a damaged store is never overwritten";
    }
}

// S_FALSE counts as success. Every failure must give a non-zero status, and 0x80040100 must give
// 1, not 0.
TEST(ProcessEntry, ExitStatusKeepsFailuresNonZero) {
    EXPECT_EQ(exit_status(S_OK), 0);
    EXPECT_EQ(exit_status(S_FALSE), 0);
    EXPECT_EQ(exit_status(REGDB_E_WRITEREGDB), 0x51);
    EXPECT_EQ(exit_status(E_OUTOFMEMORY), 0x0E);
    EXPECT_EQ(exit_status(static_cast<HRESULT>(0x80040100u)), 1) << "a low byte of 0 must not read as success";
}

TEST(ProcessEntry, EveryResultCodeHasItsOwnShortText) {
    const HRESULT codes[] = {S_OK,
                             S_FALSE,
                             E_UNEXPECTED,
                             E_FAIL,
                             E_INVALIDARG,
                             E_NOINTERFACE,
                             E_POINTER,
                             E_OUTOFMEMORY,
                             CLASS_E_NOAGGREGATION,
                             CLASS_E_CLASSNOTAVAILABLE,
                             REGDB_E_CLASSNOTREG,
                             CO_E_SERVER_EXEC_FAILURE,
                             CO_E_NOTINITIALIZED,
                             CO_E_OBJNOTCONNECTED,
                             RPC_E_DISCONNECTED,
                             RPC_E_SERVERFAULT,
                             RPC_E_INVALIDMETHOD,
                             RPC_E_INVALID_DATA,
                             RPC_E_INVALID_HEADER,
                             REGDB_E_READREGDB,
                             REGDB_E_WRITEREGDB,
                             REGDB_E_KEYMISSING};
    // A code without its own text gets a generic text that carries the code in hex; each listed
    // code must have a text of its own instead.
    const std::string generic = platform::system_message_text(static_cast<HRESULT>(0x8BADF00Du));
    EXPECT_NE(generic.find("0x8BADF00D"), std::string::npos) << generic;
    std::map<std::string, HRESULT> seen;
    for (const HRESULT code : codes) {
        const std::string text = platform::system_message_text(code);
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), kMessageTextLimit);
        EXPECT_NE(text, generic);
        // emplace returns false for a text already in seen, so two codes sharing one text fail
        // here.
        EXPECT_TRUE(seen.emplace(text, code).second) << "the same text as another code";
    }
}

TEST(TypeLibrary, DescribesThePublishedInterfacesFromTheTable) {
    const std::string text = type_library_description();
    EXPECT_NE(text.find("helpstring(\"KelSparseExe 38.0 Type Library\")"), std::string::npos);
    EXPECT_NE(text.find("uuid(ED1633EE-A302-4777-AC56-FE329C1134E4), version(38.0)"), std::string::npos);
    EXPECT_NE(text.find("coclass CoKelSparse"), std::string::npos);
    EXPECT_NE(text.find("helpstring(\"CoKelSparse Class\")"), std::string::npos);
    EXPECT_NE(text.find("helpstring(\"IKelSparse Interface\")"), std::string::npos);
    EXPECT_NE(text.find("[in, length(\"M+N when JOB = 2, else 0\")] int KEEP[]"), std::string::npos);
    EXPECT_NE(text.find("[in, out] int* RANK"), std::string::npos);
    EXPECT_EQ(text.find("QueryInterface"), std::string::npos) << "the IUnknown slots come from the base";
    // Each published interface must be declared over IUnknown, with every method from slot 3 on.
    // Slots 0 to 2 are skipped because the base supplies them.
    for (const InterfaceIndex index : type_library().published) {
        const InterfaceDescription& described = interfaces()[static_cast<std::size_t>(index)];
        EXPECT_NE(text.find("interface " + std::string(described.name) + " : IUnknown"), std::string::npos);
        for (const MethodDescription& method : described.methods) {
            if (method.slot < 3) continue;
            EXPECT_NE(text.find("HRESULT " + std::string(method.name) + "("), std::string::npos) << method.name;
        }
    }
}

}  // namespace
}  // namespace kelsparse::host
