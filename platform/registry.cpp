/*
 * Keeps a registry of keys and string values in one JSON file. registry_read loads the store and
 * hands a read-only StoreKeys view of one root to a callback. registry_update also takes an
 * exclusive flock on a sibling ".lock" file, loads, and lets the callback edit through StoreKeys.
 * It rewrites the store with a temporary file and a rename only when the edit succeeded and
 * changed something. Key and value names match case-insensitively for ASCII letters only. A store
 * read from a non-empty file must pass valid_store, so lookups can rely on every key having
 * "subkeys" and "values" objects.
 */
#include "platform/registry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

namespace kelsparse::platform {
namespace {

using Json = nlohmann::json;
using Path = std::span<const std::string_view>;

constexpr std::string_view kFormatName = "KelSparse registry";
constexpr int kFormatVersion = 1;
constexpr std::string_view kClassesRootName = "HKEY_CLASSES_ROOT";
// 256 MiB, that is 268435456 bytes. It bounds both the size reported by fstat and the text read,
// because the file can grow between the two.
constexpr off_t kMaxStoreSize = off_t{256} * 1024 * 1024;  // far beyond any real store

// Every input gives the ClassesRoot name, including a value outside the enumerators, which the
// return after the switch covers.
std::string_view root_name(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::ClassesRoot:
            return kClassesRootName;
    }
    return kClassesRootName;
}

// Names -----------------------------------------------------------------------------------------

char fold(char c) {
    // Only ASCII A to Z are folded. Bytes of multibyte UTF-8 pass unchanged, so non-ASCII letters
    // in different cases stay distinct names.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// fold keeps the length, so names of different sizes can never match. Example: "CLSID" and "clsid"
// match, while "CLSID" and "CLSIDs" fail the size check.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// The folded spelling serves only to detect names that differ just in case within one object of
// the store.
std::string folded(std::string_view name) {
    std::string result(name);
    std::transform(result.begin(), result.end(), result.begin(), fold);
    return result;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before any continuation byte is
        // read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong. ED A0 80 decodes to
        // 0xD800, a surrogate.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

// The length limit counts bytes, not characters. Control bytes, DEL and the backslash are refused,
// because the backslash separates names in a key path.
bool valid_key_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    const bool clean = std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '\\';
    });
    return clean && valid_utf8(name);
}

// Value data must not contain NUL bytes, and its length limit also counts bytes.
bool valid_value_data(std::string_view data) {
    return data.size() <= kMaxValueLength && data.find('\0') == std::string_view::npos && valid_utf8(data);
}

// The key names of a valid path ("" gives none: the root); nullopt when the path is not valid.
std::optional<std::vector<std::string_view>> split_key_path(std::string_view keyPath) {
    // Example: "CLSID\\X\\Y" gives the three names CLSID, X and Y. A leading, trailing or doubled
    // backslash produces an empty name and fails. The depth test runs before push_back, so at most
    // kMaxKeyDepth names are accepted.
    std::vector<std::string_view> names;
    if (keyPath.empty()) return names;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = keyPath.find('\\', start);
        // When no backslash is left, substr with npos takes the rest of the path as the last name.
        const std::string_view name = keyPath.substr(start, end == std::string_view::npos ? end : end - start);
        if (!valid_key_name(name) || names.size() == kMaxKeyDepth) return std::nullopt;
        names.push_back(name);
        if (end == std::string_view::npos) return names;
        start = end + 1;
    }
}

// Store shape ------------------------------------------------------------------------------------

Json empty_key() {
    // Exactly these two members, which valid_key requires of every key in a loaded store.
    return Json{{"subkeys", Json::object()}, {"values", Json::object()}};
}

Json empty_store() {
    return Json{{"format", std::string(kFormatName)}, {"version", kFormatVersion}, {"roots", Json::object()}};
}

// Sorts a copy and looks for equal neighbours. Callers pass folded names, so two members that
// differ only in case count as duplicates.
bool distinct_names(const std::vector<std::string>& names) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Checks a key and its subtree; `depth` is the number of key names above and including it.
bool valid_key(const Json& key, std::size_t depth) {
    // Any member beyond "values" and "subkeys" makes the store invalid.
    if (!key.is_object() || key.size() != 2) return false;
    const auto values = key.find("values");
    const auto subkeys = key.find("subkeys");
    if (values == key.end() || subkeys == key.end() || !values->is_object() || !subkeys->is_object()) return false;
    std::vector<std::string> names;
    for (const auto& [name, data] : values->items()) {
        if (!valid_value_name(name) || !data.is_string() || !valid_value_data(data.get_ref<const std::string&>()))
            return false;
        names.push_back(folded(name));
    }
    // Duplicates would hide each other from find_member, which returns only the first match.
    if (!distinct_names(names)) return false;
    names.clear();
    for (const auto& [name, subkey] : subkeys->items()) {
        // Depth 0 is a root. Refusing a subkey under a key at kMaxKeyDepth keeps stored trees no
        // deeper than split_key_path can address.
        if (!valid_key_name(name) || depth == kMaxKeyDepth || !valid_key(subkey, depth + 1)) return false;
        names.push_back(folded(name));
    }
    return distinct_names(names);
}

bool valid_store(const Json& store) {
    // A store has exactly three members: format, version and roots.
    if (!store.is_object() || store.size() != 3) return false;
    const auto format = store.find("format");
    const auto version = store.find("version");
    const auto roots = store.find("roots");
    if (format == store.end() || version == store.end() || roots == store.end()) return false;
    if (!format->is_string() || format->get_ref<const std::string&>() != kFormatName) return false;
    if (!version->is_number_integer() || *version != kFormatVersion || !roots->is_object()) return false;
    for (const auto& [name, key] : roots->items()) {
        // HKEY_CLASSES_ROOT is the only root name allowed. An empty roots object is valid, and
        // root_key adds the root in memory when needed.
        if (name != kClassesRootName || !valid_key(key, 0)) return false;
    }
    return true;
}

// The entry of `members` (subkeys or values) whose name matches `name`; end() when none.
Json::iterator find_member(Json& members, std::string_view name) {
    // A linear scan that returns the first case-insensitive match. The stored spelling of the key
    // is kept, whatever spelling was asked for.
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (same_name(it.key(), name)) return it;
    }
    return members.end();
}

Json::const_iterator find_member(const Json& members, std::string_view name) {
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (same_name(it.key(), name)) return it;
    }
    return members.end();
}

// One root of a loaded store, read and edited in memory.
class StoreKeys final : public RegistryEditor {
public:
    // Holds a reference into the loaded store, so it must not outlive that Json. changed_ records
    // whether any edit altered the tree and the file must be rewritten.
    explicit StoreKeys(Json& root) : root_(root) {}

    bool changed() const { return changed_; }

    // A path that is invalid or missing, an invalid value name and an absent value all give
    // REGDB_E_KEYMISSING.
    HRESULT read_value(std::string_view keyPath, std::string_view valueName, std::string& value) const override {
        const Json* key = find(keyPath);
        if (key == nullptr || !valid_value_name(valueName)) return REGDB_E_KEYMISSING;
        // "values" is present in every key, by valid_store for loaded keys and by empty_key for
        // keys made here.
        const Json& values = (*key)["values"];
        const auto found = find_member(values, valueName);
        if (found == values.end()) return REGDB_E_KEYMISSING;
        value = found->get<std::string>();
        return S_OK;
    }

    HRESULT subkeys(std::string_view keyPath, std::vector<std::string>& names) const override {
        return member_names(keyPath, "subkeys", names);
    }

    HRESULT value_names(std::string_view keyPath, std::vector<std::string>& names) const override {
        return member_names(keyPath, "values", names);
    }

    // An existing key leaves changed_ untouched. An empty path names the root, so nothing is
    // created.
    HRESULT create_key(std::string_view keyPath) override {
        const auto names = split_key_path(keyPath);
        if (!names.has_value()) return E_INVALIDARG;
        open_or_create(*names);
        return S_OK;
    }

    HRESULT set_value(std::string_view keyPath, std::string_view valueName, std::string_view data) override {
        const auto names = split_key_path(keyPath);
        if (!names.has_value() || !valid_value_name(valueName) || !valid_value_data(data)) return E_INVALIDARG;
        Json& values = open_or_create(*names)["values"];
        const auto found = find_member(values, valueName);
        // Setting a value to the data it already holds marks nothing changed, so the file is not
        // rewritten. An existing value keeps its stored name spelling.
        if (found == values.end()) {
            values[std::string(valueName)] = std::string(data);
            changed_ = true;
        } else if (found->get_ref<const std::string&>() != data) {
            *found = std::string(data);
            changed_ = true;
        }
        return S_OK;
    }

    // The root itself cannot be deleted. An absent parent or key gives S_FALSE rather than an
    // error, and erasing the member removes the whole subtree.
    HRESULT delete_tree(std::string_view keyPath) override {
        const auto names = split_key_path(keyPath);
        if (!names.has_value() || names->empty()) return E_INVALIDARG;
        // Example: for "A\\B\\C" the parent is looked up from the first two names, A and B.
        Json* parent = find(Path(*names).first(names->size() - 1));
        if (parent == nullptr) return S_FALSE;
        Json& siblings = (*parent)["subkeys"];
        const auto found = find_member(siblings, names->back());
        if (found == siblings.end()) return S_FALSE;
        siblings.erase(found);
        changed_ = true;
        return S_OK;
    }

    HRESULT delete_value(std::string_view keyPath, std::string_view valueName) override {
        const auto names = split_key_path(keyPath);
        if (!names.has_value() || !valid_value_name(valueName)) return E_INVALIDARG;
        // A key or value that is already absent gives S_FALSE and leaves the store unchanged.
        Json* key = find(*names);
        if (key == nullptr) return S_FALSE;
        Json& values = (*key)["values"];
        const auto found = find_member(values, valueName);
        if (found == values.end()) return S_FALSE;
        values.erase(found);
        changed_ = true;
        return S_OK;
    }

private:
    // Walks one name at a time from the root. It is const yet returns a mutable pointer, because
    // root_ is a reference, and the editing methods use it too.
    Json* find(Path names) const {
        Json* key = &root_;
        for (const std::string_view name : names) {
            Json& subkeys = (*key)["subkeys"];
            const auto found = find_member(subkeys, name);
            if (found == subkeys.end()) return nullptr;
            key = &*found;
        }
        return key;
    }

    const Json* find(std::string_view keyPath) const {
        const auto names = split_key_path(keyPath);
        // An invalid path reads as a missing key.
        return names.has_value() ? find(Path(*names)) : nullptr;
    }

    // Each missing level is created with the name spelled as given, and changed_ is set only when
    // something was created.
    Json& open_or_create(Path names) {
        Json* key = &root_;
        for (const std::string_view name : names) {
            Json& subkeys = (*key)["subkeys"];
            auto found = find_member(subkeys, name);
            if (found == subkeys.end()) {
                // The assignment yields a reference to the new element, so the walk continues
                // inside it.
                key = &(subkeys[std::string(name)] = empty_key());
                changed_ = true;
            } else {
                key = &*found;
            }
        }
        return *key;
    }

    // names is cleared only after the key is found, so a missing key leaves the caller's vector as
    // it was.
    HRESULT member_names(std::string_view keyPath, const char* kind, std::vector<std::string>& names) const {
        const Json* key = find(keyPath);
        if (key == nullptr) return REGDB_E_KEYMISSING;
        names.clear();
        for (const auto& member : (*key)[kind].items()) names.push_back(member.key());
        return S_OK;
    }

    Json& root_;
    bool changed_ = false;
};

// Files ------------------------------------------------------------------------------------------

class FileDescriptor {
public:
    // Owns one descriptor and closes it on destruction; -1 means none is held.
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; whether the close succeeded.
    bool close() {
        // fd_ is cleared before closing, so the destructor never closes the descriptor a second
        // time, even when close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads the store into `store`; an absent store (or an absent folder) and an empty file read as an
// empty one.
HRESULT load_store(const std::filesystem::path& file, Json& store) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOENT and ENOTDIR mean that the store, or a folder on its path, does not exist yet. Any
        // other open failure is a read error.
        if (errno != ENOENT && errno != ENOTDIR) return REGDB_E_READREGDB;
        store = empty_store();
        return S_OK;
    }
    struct stat status {};
    // Anything that is not a regular file, such as a directory or a FIFO, is refused before it is
    // read.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxStoreSize)
        return REGDB_E_READREGDB;
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return REGDB_E_READREGDB;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > static_cast<std::size_t>(kMaxStoreSize)) return REGDB_E_READREGDB;
    }
    if (text.empty()) {  // a file just made (by hand, or by a tool that creates it first) holds nothing yet
        store = empty_store();
        return S_OK;
    }
    // Without exceptions, a syntax error yields a discarded value instead of throwing.
    store = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (store.is_discarded() || !valid_store(store)) return REGDB_E_READREGDB;
    return S_OK;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Writes `text` to a new file beside the store, flushes it and renames it over the store. The new
// file keeps the permissions of the store it replaces.
HRESULT replace_store(const std::filesystem::path& file, std::string_view text) {
    // The folder is opened after the rename so that its entry can be flushed.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct stat previous {};
    // When a store already exists, its mode bits are copied to the replacement.
    const bool hadStore = ::stat(file.c_str(), &previous) == 0;

    std::filesystem::path temporary;
    FileDescriptor fd;
    // Names the file "<store>.new.<pid>.<attempt>". O_EXCL refuses a name left over from another
    // writer, and after attempts 0 to 100 the write fails.
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        temporary = file;
        temporary += ".new." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0 && (errno != EEXIST || attempt == 100)) return REGDB_E_WRITEREGDB;
    }
    // The steps short-circuit in order: chmod, write, fsync, close, then rename. Any failure
    // removes the temporary file and leaves the old store as it was.
    const bool written = (!hadStore || ::fchmod(fd.get(), previous.st_mode & 07777) == 0) &&
                         write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() &&
                         ::rename(temporary.c_str(), file.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return REGDB_E_WRITEREGDB;
    }
    // Make the rename itself durable; the store is already replaced, so a failure here is not reported.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushes the folder so that the rename is recorded.
    if (directory.get() >= 0) ::fsync(directory.get());
    return S_OK;
}

// Holds the exclusive lock of the store from construction to destruction.
class StoreLock {
public:
    // The lock file lies beside the store and is never removed. The flock lasts until fd_ closes
    // in the destructor, and an interrupted wait is retried. If the open fails, held_ stays false.
    explicit StoreLock(const std::filesystem::path& file) {
        std::filesystem::path lockFile = file;
        lockFile += ".lock";
        fd_.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd_.get() < 0) return;
        int result = 0;
        do {
            result = ::flock(fd_.get(), LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    bool held() const { return held_; }

private:
    FileDescriptor fd_;
    bool held_ = false;
};

// A missing root is added only in memory. That addition does not set changed_, so it alone never
// causes a rewrite.
Json& root_key(Json& store, RegistryRoot root) {
    Json& roots = store["roots"];
    const std::string name(root_name(root));
    if (!roots.contains(name)) roots[name] = empty_key();
    return roots[name];
}

}  // namespace

// A non-empty KELSPARSE_REGISTRY wins and is made absolute, falling back to the raw text if that
// fails. XDG_DATA_HOME counts only when it is absolute. Otherwise HOME or the password entry gives
// the home, for example /home/u/.local/share/kelsparse/registry.json. With neither, the path stays
// relative.
std::filesystem::path registry_location() {
    if (const char* file = std::getenv("KELSPARSE_REGISTRY"); file != nullptr && *file != '\0') {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(file, error);
        return error ? std::filesystem::path(file) : absolute;
    }
    std::filesystem::path dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        std::filesystem::path home;
        if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
            home = env;
        } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
            home = user->pw_dir;
        }
        dataHome = home / ".local" / "share";
    }
    return dataHome / "kelsparse" / "registry.json";
}

// Names the store path as registry_location resolves it now, so it reflects the same environment
// variables.
std::string damaged_store_remedy() {
    const std::string file = registry_location().string();
    return "To mend it: make " + file + " readable, or if it is damaged move it aside (mv " + file + " " + file +
           ".damaged; the registrations in it are lost) and register the server again (kelsparse register, or "
           "KelSparseExe -RegServer).";
}

bool valid_key_path(std::string_view keyPath) {
    return split_key_path(keyPath).has_value();
}

// Unlike a key name, an empty value name is accepted.
bool valid_value_name(std::string_view valueName) {
    return valueName.size() <= kMaxValueNameLength && valueName.find('\0') == std::string_view::npos &&
           valid_utf8(valueName);
}

// Takes no lock. Because updates replace the file by rename, a reader sees either the old store or
// the new one. Exceptions, including any thrown by the callback, become HRESULTs.
HRESULT registry_read(RegistryRoot root, const std::function<HRESULT(const RegistryReader&)>& read) {
    try {
        Json store;
        const HRESULT loaded = load_store(registry_location(), store);
        if (!succeeded(loaded)) return loaded;
        const StoreKeys keys(root_key(store, root));
        return read(keys);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The lock is taken before loading, so concurrent updaters serialize the whole read, edit and
// write cycle.
HRESULT registry_update(RegistryRoot root, const std::function<HRESULT(RegistryEditor&)>& edit) {
    try {
        const std::filesystem::path file = registry_location();
        if (file.has_parent_path()) {
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            if (error) return REGDB_E_WRITEREGDB;
        }
        const StoreLock lock(file);
        if (!lock.held()) return REGDB_E_WRITEREGDB;
        Json store;
        const HRESULT loaded = load_store(file, store);
        if (!succeeded(loaded)) return loaded;
        StoreKeys keys(root_key(store, root));
        const HRESULT edited = edit(keys);
        // A failed edit, or one that changed nothing, returns its own result without touching the
        // file.
        if (!succeeded(edited) || !keys.changed()) return edited;
        const HRESULT written = replace_store(file, store.dump(2) + "\n");
        // A successful write returns the edit's own result, which may be S_FALSE.
        return succeeded(written) ? edited : written;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT registry_read_value(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                            std::string& value) {
    // value is captured by reference and filled only when the read succeeds.
    return registry_read(root, [&](const RegistryReader& keys) { return keys.read_value(keyPath, valueName, value); });
}

HRESULT registry_read_class_value(std::string_view keyPath, std::string_view valueName, std::string& value) {
    return registry_read_value(RegistryRoot::ClassesRoot, keyPath, valueName, value);
}

}  // namespace kelsparse::platform
