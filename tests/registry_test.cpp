/*
 * Tests the file-backed registry store, which the fixture points at a JSON file in a temporary
 * directory through KELSPARSE_REGISTRY. Reads go through registry_read and
 * registry_read_class_value. Updates go through registry_update, whose edit callback either takes
 * effect or leaves the file's bytes unchanged. The cases cover case-insensitive lookup that keeps
 * the first-written case, and name and path validation. They also cover damaged stores that are
 * reported and never rewritten, an empty file read as an empty store, and an unwritable location.
 * The last cases run updates from several processes at once and check how registry_location
 * follows the environment.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/temp_directory.hpp"

namespace kelsparse::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnvironment;

// A private store in a temporary directory.
class RegistryTest : public ::testing::Test {
protected:
    test::TemporaryWorkingDirectory directory;
    fs::path store = directory.path() / "registry.json";
    // Declared after store, so the variable is set to a path that is already built; it is undone
    // before the directory is removed.
    ScopedEnvironment location{"KELSPARSE_REGISTRY", store.c_str()};

    static HRESULT update(const std::function<HRESULT(RegistryEditor&)>& edit) {
        return registry_update(RegistryRoot::ClassesRoot, edit);
    }
    static HRESULT read(std::string_view key, std::string_view name, std::string& value) {
        return registry_read_class_value(key, name, value);
    }
    // The result of registry_read is dropped, so a failed read gives an empty list.
    static std::vector<std::string> subkeys(std::string_view key) {
        std::vector<std::string> names;
        registry_read(RegistryRoot::ClassesRoot, [&](const RegistryReader& keys) { return keys.subkeys(key, names); });
        return names;
    }
    // Written in binary mode so that the file holds exactly text.
    void write_store(const std::string& text) const { std::ofstream(store, std::ios::binary) << text; }
    std::string store_text() const { return directory.read("registry.json"); }
};

TEST_F(RegistryTest, ValuesReadBackByAnyCaseAndKeepTheirCase) {
    std::string value;
    // A missing file reads as an empty store: a missing key, not a read error.
    EXPECT_EQ(read("CLSID", "", value), REGDB_E_KEYMISSING) << "no store yet";

    ASSERT_EQ(update([](RegistryEditor& keys) {
                  HRESULT result = keys.set_value("CLSID\\{Abc}", "", "class");
                  if (succeeded(result)) result = keys.set_value("CLSID\\{Abc}", "AppID", "app");
                  if (succeeded(result)) result = keys.set_value("CLSID\\{Abc}\\LocalServer32", "", "\"/bin/x y\"");
                  return result;
              }),
              S_OK);
    // Key and value names match in any case.
    EXPECT_EQ(read("clsid\\{ABC}", "", value), S_OK);
    EXPECT_EQ(value, "class");
    EXPECT_EQ(read("CLSID\\{abc}", "appid", value), S_OK);
    EXPECT_EQ(value, "app");
    EXPECT_EQ(read("CLSID\\{Abc}\\localserver32", "", value), S_OK);
    EXPECT_EQ(value, "\"/bin/x y\"");
    EXPECT_EQ(read("CLSID\\{Abc}", "Missing", value), REGDB_E_KEYMISSING);
    EXPECT_EQ(read("CLSID\\{Other}", "", value), REGDB_E_KEYMISSING);

    // Another case reaches the same key and value; the stored names keep their first case.
    ASSERT_EQ(update([](RegistryEditor& keys) { return keys.set_value("CLSID\\{ABC}", "APPID", "changed"); }), S_OK);
    // Still one subkey, named as it was first written.
    EXPECT_EQ(subkeys("CLSID"), std::vector<std::string>{"{Abc}"});
    EXPECT_EQ(read("CLSID\\{Abc}", "AppID", value), S_OK);
    EXPECT_EQ(value, "changed");
    std::vector<std::string> names;
    registry_read(RegistryRoot::ClassesRoot,
                  [&](const RegistryReader& keys) { return keys.value_names("CLSID\\{Abc}", names); });
    // The value name keeps its first case, AppID rather than APPID.
    EXPECT_EQ(names, (std::vector<std::string>{"", "AppID"}));

    // Deleting a tree takes its subkeys; deleting what is not there is no change.
    ASSERT_EQ(update([](RegistryEditor& keys) { return keys.delete_tree("clsid\\{abc}"); }), S_OK);
    EXPECT_EQ(read("CLSID\\{Abc}\\LocalServer32", "", value), REGDB_E_KEYMISSING);
    EXPECT_EQ(subkeys("CLSID"), std::vector<std::string>{});
    const std::string before = store_text();
    // Nothing to delete gives S_FALSE, and the file's bytes stay the same.
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.delete_tree("CLSID\\{Abc}"); }), S_FALSE);
    EXPECT_EQ(store_text(), before);

    // A failed edit leaves the store as it was.
    EXPECT_EQ(update([](RegistryEditor& keys) {
                  // The result is ignored; returning E_FAIL discards this write along with the
                  // rest of the edit.
                  keys.set_value("Half", "", "written");
                  return E_FAIL;
              }),
              E_FAIL);
    EXPECT_EQ(store_text(), before);
}

TEST_F(RegistryTest, KeyAndValueNamesAreValidated) {
    struct NameCase {
        std::string name;
        bool valid;
    };
    // Each backslash-separated name may have up to kMaxKeyNameLength bytes of valid UTF-8,
    // including spaces and slashes. Empty names (leading, trailing or doubled backslash), control
    // characters, DEL, bytes that are not UTF-8 and overlong encodings are refused.
    const NameCase keyPaths[] = {
        {"CLSID\\{ED1633ED-A302-4777-AC56-FE329C1134E4}\\LocalServer32", true},
        {"KelSparseExe.CoKelSparse.38.0", true},
        {"a b/c", true},
        {"\xC3\x84rger", true},  // UTF-8
        {std::string(kMaxKeyNameLength, 'k'), true},
        {std::string(kMaxKeyNameLength + 1, 'k'), false},
        {"\\CLSID", false},
        {"CLSID\\", false},
        {"CLSID\\\\x", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {std::string("nul\0x", 5), false},
        {"del\x7F", false},
        {"bad\xFFutf8", false},
        {"overlong\xC0\xAF", false},
    };
    std::string deep = "k";
    // deep ends with kMaxKeyDepth names, one k plus kMaxKeyDepth - 1 more; with a limit of 3 it
    // would be k\k\k, and a fourth \k is refused.
    for (std::size_t depth = 1; depth < kMaxKeyDepth; ++depth) deep += "\\k";
    EXPECT_TRUE(valid_key_path(deep));
    EXPECT_FALSE(valid_key_path(deep + "\\k"));
    EXPECT_TRUE(valid_key_path("")) << "the root";

    for (const NameCase& c : keyPaths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_key_path(c.name), c.valid);
        const HRESULT result = update([&](RegistryEditor& keys) { return keys.set_value(c.name, "", "x"); });
        // An invalid path gives E_INVALIDARG and writes nothing, so the read then finds no key.
        EXPECT_EQ(result, c.valid ? S_OK : E_INVALIDARG);
        std::string value;
        EXPECT_EQ(read(c.name, "", value), c.valid ? S_OK : REGDB_E_KEYMISSING);
    }

    // Unlike key names, value names may contain a backslash.
    const NameCase valueNames[] = {
        {"", true},
        {"AppID", true},
        {"back\\slash", true},
        {std::string(kMaxValueNameLength, 'v'), true},
        {std::string(kMaxValueNameLength + 1, 'v'), false},
        {std::string("nul\0x", 5), false},
        {"bad\xFE", false},
    };
    for (const NameCase& c : valueNames) {
        SCOPED_TRACE(c.name.substr(0, 20));
        EXPECT_EQ(valid_value_name(c.name), c.valid);
        EXPECT_EQ(update([&](RegistryEditor& keys) { return keys.set_value("Values", c.name, "x"); }),
                  c.valid ? S_OK : E_INVALIDARG);
    }
    // Value data with a NUL byte, or ending in a lone UTF-8 lead byte, is refused.
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.set_value("Values", "", std::string("a\0b", 3)); }),
              E_INVALIDARG);
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.set_value("Values", "", "\xC3"); }), E_INVALIDARG);
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.delete_tree(""); }), E_INVALIDARG) << "the root stays";
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndNeverOverwritten) {
    // The smallest accepted shape: format, version 1, and roots holding HKEY_CLASSES_ROOT, with
    // each key an object of values and subkeys.
    const std::string good = R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_CLASSES_ROOT":
        {"values": {}, "subkeys": {"CLSID": {"values": {"": "x"}, "subkeys": {}}}}}})";
    // Each text breaks one rule: blanks only, not JSON, cut short, a top-level array, an unknown
    // version, another format, or no roots. Others use an unknown root, a non-string value,
    // subkeys as an array, a backslash inside a key name, or two keys differing only in case. The
    // last nests brackets 100000 deep.
    const std::string damaged[] = {
        " \n",  // blanks are not an empty file
        "not json",
        good.substr(0, good.size() / 2),  // cut short
        "[]",
        R"({"format": "KelSparse registry", "version": 2, "roots": {}})",
        R"({"format": "other", "version": 1, "roots": {}})",
        R"({"format": "KelSparse registry", "version": 1})",
        R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_NOWHERE": {"values": {}, "subkeys": {}}}})",
        R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_CLASSES_ROOT": {"values": {"": 7}, "subkeys": {}}}})",
        R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_CLASSES_ROOT": {"values": {}, "subkeys": []}}})",
        R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_CLASSES_ROOT": {"values": {},
            "subkeys": {"a\\b": {"values": {}, "subkeys": {}}}}}})",
        R"({"format": "KelSparse registry", "version": 1, "roots": {"HKEY_CLASSES_ROOT": {"values": {},
            "subkeys": {"Key": {"values": {}, "subkeys": {}}, "KEY": {"values": {}, "subkeys": {}}}}}})",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    write_store(good);
    std::string value;
    ASSERT_EQ(read("CLSID", "", value), S_OK) << "the well-formed store reads";

    for (const std::string& text : damaged) {
        SCOPED_TRACE(text.substr(0, 120));
        write_store(text);
        // Both reading and updating give REGDB_E_READREGDB, and the file must keep exactly the
        // damaged text.
        EXPECT_EQ(read("CLSID", "", value), REGDB_E_READREGDB);
        EXPECT_EQ(update([](RegistryEditor& keys) { return keys.set_value("CLSID", "", "y"); }), REGDB_E_READREGDB);
        EXPECT_EQ(store_text(), text);
    }

    // A store that is a directory cannot be read either.
    fs::remove(store);
    // A directory where the file should be is also treated as unreadable.
    fs::create_directory(store);
    EXPECT_EQ(read("CLSID", "", value), REGDB_E_READREGDB);
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.set_value("CLSID", "", "y"); }), REGDB_E_READREGDB);

    // The error says how to mend the store, naming its file.
    const std::string message = damaged_store_remedy();
    // The remedy must contain the move of the store to a .damaged name, with its full path, and
    // the register command.
    EXPECT_NE(message.find("mv " + store.string() + " " + store.string() + ".damaged"), std::string::npos) << message;
    EXPECT_NE(message.find("kelsparse register"), std::string::npos) << message;
}

// An empty file (made by hand, or by a tool that creates the file before anything is written) is an
// empty store: it reads as one, an update writes a whole store into it, and the server registers in it.
TEST_F(RegistryTest, EmptyFileIsAnEmptyStore) {
    // A zero-byte file, unlike the blanks-only text above, is read as an empty store.
    write_store("");
    std::string value;
    EXPECT_EQ(read("CLSID", "", value), REGDB_E_KEYMISSING);
    EXPECT_EQ(subkeys(""), std::vector<std::string>{});
    ASSERT_EQ(update([](RegistryEditor& keys) { return keys.set_value("CLSID\\{Abc}\\LocalServer32", "", "x"); }),
              S_OK);
    EXPECT_EQ(read("CLSID\\{Abc}\\LocalServer32", "", value), S_OK);
    EXPECT_EQ(value, "x");

    write_store("");
    // The server is run through the shell with -s -RegServer and must exit 0 after registering
    // into the empty file. Its path is quoted for the shell and comes back quoted as the
    // LocalServer32 value.
    EXPECT_EQ(std::system((test::quoted(test::server_executable()) + " -s -RegServer").c_str()), 0);
    const std::string key = "CLSID\\" + guid_registry_string(CLSID_CoKelSparse) + "\\LocalServer32";
    EXPECT_EQ(read(key, "", value), S_OK);
    EXPECT_EQ(value, test::quoted(test::server_executable()));
}

TEST_F(RegistryTest, StoreThatCannotBeMadeFailsToWrite) {
    std::ofstream(directory.path() / "plain-file") << "x";
    const fs::path inside = directory.path() / "plain-file" / "registry.json";
    // Points the store inside a regular file, where it cannot be created: the update gives
    // REGDB_E_WRITEREGDB, and the read finds no key rather than a damaged store.
    ScopedEnvironment blocked("KELSPARSE_REGISTRY", inside.c_str());
    EXPECT_EQ(update([](RegistryEditor& keys) { return keys.set_value("CLSID", "", "y"); }), REGDB_E_WRITEREGDB);
    std::string value;
    EXPECT_EQ(read("CLSID", "", value), REGDB_E_KEYMISSING);
}

// Several processes update one store at once: each adds its own keys and increments one shared
// counter (a read and a write inside one update). A lost update would show in the counter, a torn
// store in a reader running alongside.
TEST_F(RegistryTest, ConcurrentUpdatesFromManyProcessesLoseNothing) {
    constexpr int kProcesses = 6;
    constexpr int kUpdatesEach = 40;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        // The child inherits the fixture's environment, so every process updates the same store
        // file.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child ends with _exit, which skips the exit handlers and static destructors
            // inherited from the test process; its status reports whether any update failed.
            int failures = 0;
            for (int i = 0; i < kUpdatesEach; ++i) {
                const HRESULT result = update([&](RegistryEditor& keys) {
                    std::string count = "0";
                    // The result is ignored: when Counter does not exist yet, count stays "0" and
                    // the first update writes 1.
                    keys.read_value("Counter", "", count);
                    const HRESULT counted = keys.set_value("Counter", "", std::to_string(std::stoi(count) + 1));
                    if (!succeeded(counted)) return counted;
                    // Each update also writes its own key, for example Writers\P2\U17 with value
                    // 17.
                    return keys.set_value("Writers\\P" + std::to_string(process) + "\\U" + std::to_string(i), "",
                                          std::to_string(i));
                });
                // Only S_OK counts as success here.
                if (result != S_OK) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }

    // The parent reads the counter while the children run. Any result other than S_OK, or
    // REGDB_E_KEYMISSING before the first write, counts as a torn store.
    int tornReads = 0;
    int running = kProcesses;
    while (running > 0) {
        std::string value;
        const HRESULT result = read("Counter", "", value);
        if (result != S_OK && result != REGDB_E_KEYMISSING) ++tornReads;
        for (pid_t& pid : children) {
            int status = 0;
            // A reaped child is set to 0 so it is not waited for again.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
                pid = 0;
                --running;
            }
        }
        ::usleep(1000);
    }
    EXPECT_EQ(tornReads, 0);

    std::string counter;
    ASSERT_EQ(read("Counter", "", counter), S_OK);
    // 6 processes times 40 updates gives 240 if no increment was lost.
    EXPECT_EQ(counter, std::to_string(kProcesses * kUpdatesEach));
    for (int process = 0; process < kProcesses; ++process) {
        EXPECT_EQ(subkeys("Writers\\P" + std::to_string(process)).size(), static_cast<std::size_t>(kUpdatesEach));
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory.path())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    // Only the store and its lock file may remain; a temporary left from writing would show here.
    EXPECT_EQ(files, (std::vector<std::string>{"registry.json", "registry.json.lock"})) << "no new file left behind";
}

TEST(RegistryLocation, FollowsTheEnvironment) {
    struct LocationCase {
        const char* registry;
        const char* dataHome;
        const char* home;
        fs::path expected;
    };
    const fs::path cwd = fs::current_path();
    // A non-empty KELSPARSE_REGISTRY wins and is made absolute against the current directory.
    // Otherwise an absolute XDG_DATA_HOME gives XDG_DATA_HOME/kelsparse/registry.json. Otherwise
    // the path falls back to HOME/.local/share/kelsparse/registry.json.
    const LocationCase cases[] = {
        {"/tmp/private/reg.json", "/xdg", "/home/u", "/tmp/private/reg.json"},
        {"relative/reg.json", nullptr, "/home/u", cwd / "relative/reg.json"},
        {"", "/xdg", "/home/u", "/xdg/kelsparse/registry.json"},
        {nullptr, "/xdg", "/home/u", "/xdg/kelsparse/registry.json"},
        {nullptr, "not-absolute", "/home/u", "/home/u/.local/share/kelsparse/registry.json"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/kelsparse/registry.json"},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three variables are set per case and restored at the end of the iteration.
        ScopedEnvironment registry("KELSPARSE_REGISTRY", c.registry);
        ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(registry_location(), c.expected);
    }
}

}  // namespace
}  // namespace kelsparse::platform
