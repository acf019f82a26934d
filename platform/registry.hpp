// The registry: a file-backed store of keys, subkeys and named string values under the classes root.
//
// Location. The file named by KELSPARSE_REGISTRY (a relative name is taken from the current
// directory); else $XDG_DATA_HOME/kelsparse/registry.json when XDG_DATA_HOME is an absolute path;
// else ~/.local/share/kelsparse/registry.json. Tests, demos and CI always name a private store.
//
// Store. One JSON document:
//     {"format": "KelSparse registry", "version": 1,
//      "roots": {"HKEY_CLASSES_ROOT": KEY}}
//     KEY = {"values": {NAME: "data", ...}, "subkeys": {NAME: KEY, ...}}
// The key's default (unnamed) value has the name "". An empty file (0 bytes) is an empty store, as an
// absent one is. A file of any other shape is damaged: every read and update reports
// REGDB_E_READREGDB and the file is left as it is.
//
// Names. A key path is a sequence of key names joined by backslashes; "" is the root itself. Key
// names are 1 to 255 bytes of UTF-8 without control characters or backslashes, at most 512 levels
// deep; value names are at most 16383 bytes and value data at most 1 MiB, UTF-8 without NUL. Names
// are compared case-insensitively (ASCII letters) and kept with the case they were created with.
//
// Updates. registry_update takes an exclusive lock (flock on "<store>.lock" beside the store), reads
// the current store, applies the edit, writes a new file in the same folder, flushes it to disk and
// renames it over the store. Concurrent updates from any number of processes are applied one after
// another and none is lost; readers take no lock and see either the old or the new store, whole.
// An edit that fails leaves the store unchanged; an edit that changes nothing writes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.hpp"

namespace kelsparse {

constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);   // store unreadable or damaged
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);  // store cannot be written
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152u);  // no such store, key or value

}  // namespace kelsparse

namespace kelsparse::platform {

enum class RegistryRoot { ClassesRoot };

constexpr std::size_t kMaxKeyNameLength = 255;        // bytes of one key name
constexpr std::size_t kMaxKeyDepth = 512;             // key names in a path
constexpr std::size_t kMaxValueNameLength = 16383;    // bytes
constexpr std::size_t kMaxValueLength = 1024 * 1024;  // bytes of a value's data

// The file of the store, as the environment names it now.
std::filesystem::path registry_location();

// How a user mends a store that cannot be read, in words that name its file: give the file back
// its read permission, or, when it is damaged, move it aside (its registrations go with it) and
// register the server again.
std::string damaged_store_remedy();

// Whether `keyPath` names a key ("" names the root) and `valueName` a value, by the rules above.
bool valid_key_path(std::string_view keyPath);
bool valid_value_name(std::string_view valueName);

// A consistent view of one root of the store. A path that is not valid names no key.
class RegistryReader {
public:
    // S_OK, or REGDB_E_KEYMISSING when the key or the value does not exist.
    virtual HRESULT read_value(std::string_view keyPath, std::string_view valueName, std::string& value) const = 0;
    // The names of the key's subkeys and of its values, as stored; REGDB_E_KEYMISSING when there is no key.
    virtual HRESULT subkeys(std::string_view keyPath, std::vector<std::string>& names) const = 0;
    virtual HRESULT value_names(std::string_view keyPath, std::vector<std::string>& names) const = 0;

protected:
    ~RegistryReader() = default;
};

// The changes of one update. Invalid names or data give E_INVALIDARG.
class RegistryEditor : public RegistryReader {
public:
    // Creates the key and every missing key above it.
    virtual HRESULT create_key(std::string_view keyPath) = 0;
    // Creates the key as create_key does and sets the value (an existing value keeps its stored name).
    virtual HRESULT set_value(std::string_view keyPath, std::string_view valueName, std::string_view data) = 0;
    // Deletes the key with all its subkeys and values; S_FALSE when there was no such key. The root
    // itself cannot be deleted.
    virtual HRESULT delete_tree(std::string_view keyPath) = 0;
    // S_FALSE when there was no such value.
    virtual HRESULT delete_value(std::string_view keyPath, std::string_view valueName) = 0;

protected:
    ~RegistryEditor() = default;
};

// Runs `read` on the current store (an absent store reads as empty). Returns the result of `read`,
// or REGDB_E_READREGDB when the store cannot be read or is damaged.
HRESULT registry_read(RegistryRoot root, const std::function<HRESULT(const RegistryReader&)>& read);

// Applies `edit` atomically, as described above. Returns the result of `edit` when it fails or the
// store was written (or needed no change); REGDB_E_READREGDB when the store cannot be read or is
// damaged; REGDB_E_WRITEREGDB when the folder, the lock or the new file cannot be made or written.
HRESULT registry_update(RegistryRoot root, const std::function<HRESULT(RegistryEditor&)>& edit);

// One string value: S_OK; REGDB_E_KEYMISSING when the store, the key or the value is absent;
// REGDB_E_READREGDB when the store cannot be read or is damaged.
HRESULT registry_read_value(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                            std::string& value);

// registry_read_value under the classes root, e.g. keyPath "CLSID\{...}\LocalServer32" and
// valueName "" for the key's default value.
HRESULT registry_read_class_value(std::string_view keyPath, std::string_view valueName, std::string& value);

}  // namespace kelsparse::platform
