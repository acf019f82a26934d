// The server's own registry entries, written by -RegServer and removed by -UnregServer: the
// application entries (registry script 100), the class entries (script 101) and the type library.
//
// The scripts are kept in the executable as text with placeholders (%NAME%, looked up in any case
// among the replacement variables; %% is a percent sign). A script names the classes root and the
// keys under it, nested in braces:
//     [NoRemove | ForceRemove] NAME [= s 'DEFAULT'] [{ ... }]     a key, its default value, its subkeys
//     val NAME = s 'DATA'                                          a named string value of the key
// Names are words or quoted like data ('' inside quotes is one quote). Placeholders are replaced
// inside the words and quoted texts after the script has been split into them, so a replaced value
// never changes the script's structure.
//
// Register mode creates every key (a ForceRemove key is first deleted with its whole subtree, so it
// keeps no stale subkeys) and sets every value. Unregister mode deletes every key with its whole
// subtree, except NoRemove keys, which stay and are only entered. Each script is applied as one
// atomic registry update: it takes effect wholly or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.hpp"

namespace kelsparse::host {

enum class ScriptMode { Register, Unregister };

struct ReplacementVariable {
    std::string name;
    std::string value;
};

// MajorVersion, MinorVersion, APPID_KelSparseServer, CLSID_KelSparseServer, LIBID_KelSparseServer,
// Module (the quoted path), Module_Raw and APPID (empty).
std::vector<ReplacementVariable> replacement_variables(const std::filesystem::path& module);

// The text of registry script 100 or 101; "" for any other number.
std::string_view registry_script(int id);

// Applies `script` under the classes root. E_UNEXPECTED when the script is malformed or names an
// unknown placeholder; otherwise the registry's result.
HRESULT run_registry_script(std::string_view script, ScriptMode mode,
                            const std::vector<ReplacementVariable>& variables);

// The full path of the running executable; empty when it cannot be found.
std::filesystem::path running_module();

// Script 100, script 101 and the type library, in register or unregister mode. The result of the
// application entries is not used; the class entries and the type library stop at the first failure,
// which is the result; otherwise the result is the type library's.
HRESULT write_registry_entries(const std::filesystem::path& module);
HRESULT remove_registry_entries(const std::filesystem::path& module);

}  // namespace kelsparse::host
