/*
 * Adds or removes the server's entries under the classes root by running two scripts written in a
 * brace-nested key language. Each script is split into tokens with its %name% placeholders
 * replaced, then parsed into a tree of keys carrying flags, default values and named values. The
 * tree is applied inside one registry_update call. Registering recreates keys depth-first;
 * unregistering deletes whole trees except for NoRemove keys, where only the listed values and
 * subkeys are removed. A split or parse error returns E_UNEXPECTED before the registry is touched.
 */
#include "server/registry_entries.hpp"

#include <algorithm>
#include <cctype>
#include <new>
#include <optional>

#include "kelsparse/service.hpp"
#include "platform/registry.hpp"
#include "protocol/interface_table.hpp"
#include "server/type_library.hpp"

namespace kelsparse::host {
namespace {

using platform::RegistryEditor;
using platform::RegistryRoot;

// Script 100: the application entries.
constexpr std::string_view kApplicationScript = R"(HKCR
{
    NoRemove AppID
    {
        '%APPID_KelSparseServer%' = s 'KelSparseExe'
        'KelSparseExe.EXE'
        {
            val AppID = s '%APPID_KelSparseServer%'
        }
    }
}
)";

// Script 101: the class entries.
constexpr std::string_view kClassScript = R"(HKCR
{
    KelSparseExe.CoKelSparse.%MajorVersion%.%MinorVersion% = s 'CoKelSparse Class'
    {
        CLSID = s '%CLSID_KelSparseServer%'
    }
    KelSparseExe.CoKelSparse = s 'CoKelSparse Class'
    {
        CLSID = s '%CLSID_KelSparseServer%'
        CurVer = s 'KelSparseExe.CoKelSparse.%MajorVersion%.%MinorVersion%'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID_KelSparseServer% = s 'CoKelSparse Class'
        {
            ProgID = s 'KelSparseExe.CoKelSparse.%MajorVersion%.%MinorVersion%'
            VersionIndependentProgID = s 'KelSparseExe.CoKelSparse'
            LocalServer32 = s '%MODULE%'
            TypeLib = s '%LIBID_KelSparseServer%'
            val AppID = s '%APPID_KelSparseServer%'
        }
    }
}
)";

constexpr int kApplicationScriptId = 100;
constexpr int kClassScriptId = 101;

// Compares byte by byte, ignoring ASCII case through tolower; texts of different lengths never
// match.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Words -------------------------------------------------------------------------------------------

enum class TokenKind { Word, Quoted, Open, Close, Equals };

struct Token {
    TokenKind kind;
    // Punctuation tokens carry an empty text.
    std::string text;  // words and quoted texts, placeholders replaced
};

// Replaces the placeholders of one word or quoted text; nullopt when one is unknown or unterminated.
std::optional<std::string> replace_placeholders(std::string_view text,
                                                const std::vector<ReplacementVariable>& variables) {
    std::string result;
    std::size_t position = 0;
    while (true) {
        const std::size_t open = text.find('%', position);
        // When no '%' is left, substr(position, npos) appends the whole rest of the text.
        result.append(text.substr(position, open == std::string_view::npos ? open : open - position));
        if (open == std::string_view::npos) return result;
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        // "%%" gives a literal '%'.
        if (name.empty()) {
            result += '%';
        } else {
            // Names match in any case, so %MODULE% in the class script takes the value of the
            // "Module" variable.
            const auto found = std::find_if(variables.begin(), variables.end(),
                                            [&](const ReplacementVariable& v) { return same_letters(v.name, name); });
            if (found == variables.end()) return std::nullopt;
            result += found->value;
        }
        position = close + 1;
    }
}

// Splits the script into words, quoted texts and punctuation; nullopt when it is malformed.
std::optional<std::vector<Token>> split_script(std::string_view script,
                                               const std::vector<ReplacementVariable>& variables) {
    constexpr std::string_view kBlanks = " \t\r\n";
    // A word also ends at a quote, a brace or '=', so "a=s" yields three tokens.
    constexpr std::string_view kWordEnds = " \t\r\n{}='";
    std::vector<Token> tokens;
    std::size_t i = 0;
    while ((i = script.find_first_not_of(kBlanks, i)) != std::string_view::npos) {
        const char c = script[i];
        if (c == '{' || c == '}' || c == '=') {
            tokens.push_back({c == '{' ? TokenKind::Open : c == '}' ? TokenKind::Close : TokenKind::Equals, {}});
            ++i;
            continue;
        }
        std::string raw;
        TokenKind kind = TokenKind::Word;
        if (c == '\'') {
            kind = TokenKind::Quoted;
            // Inside quotes a doubled quote stands for one quote: 'it''s' gives it's.
            for (++i;; ++i) {
                if (i == script.size()) return std::nullopt;  // unterminated
                if (script[i] == '\'') {
                    if (i + 1 < script.size() && script[i + 1] == '\'') {
                        raw += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                raw += script[i];
            }
        } else {
            // find_first_of returns npos for a word that runs to the end of the script; min turns
            // that into the script size.
            const std::size_t end = std::min(script.find_first_of(kWordEnds, i), script.size());
            raw = script.substr(i, end - i);
            i = end;
        }
        // Placeholders are replaced after a token's bounds are fixed. A replaced value containing
        // braces or '=' therefore stays one token and cannot change the key structure.
        std::optional<std::string> text = replace_placeholders(raw, variables);
        if (!text.has_value()) return std::nullopt;
        tokens.push_back({kind, std::move(*text)});
    }
    return tokens;
}

// Structure ---------------------------------------------------------------------------------------

enum class KeyFlag { None, NoRemove, ForceRemove };

struct ScriptValue {
    std::string name;
    std::string data;
};

struct ScriptKey {
    KeyFlag flag = KeyFlag::None;
    std::string name;
    std::optional<std::string> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

// Keeps a reference to the token vector, so the tokens must outlive the parser. at_ is the index
// of the next unread token.
class ScriptParser {
public:
    explicit ScriptParser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    // The keys under the classes root; nullopt when the script is malformed.
    std::optional<std::vector<ScriptKey>> parse() {
        if (!word("HKCR") && !word("HKEY_CLASSES_ROOT")) return std::nullopt;
        ScriptKey root;
        // The whole token list must be consumed, and the root may hold only keys, not val entries.
        if (!take(TokenKind::Open) || !body(root) || at_ != tokens_.size() || !root.values.empty()) return std::nullopt;
        return std::move(root.subkeys);
    }

private:
    bool at(TokenKind kind) const { return at_ < tokens_.size() && tokens_[at_].kind == kind; }

    bool take(TokenKind kind) {
        if (!at(kind)) return false;
        ++at_;
        return true;
    }

    // Takes the keyword `text` (any case).
    bool word(std::string_view text) {
        if (!at(TokenKind::Word) || !same_letters(tokens_[at_].text, text)) return false;
        ++at_;
        return true;
    }

    std::optional<std::string> name() {
        if (!at(TokenKind::Word) && !at(TokenKind::Quoted)) return std::nullopt;
        return tokens_[at_++].text;
    }

    // "= s 'DATA'"
    std::optional<std::string> string_data() {
        // Only string data (type s) is accepted, and it must be a quoted text.
        if (!take(TokenKind::Equals) || !word("s") || !at(TokenKind::Quoted)) return std::nullopt;
        return tokens_[at_++].text;
    }

    // The entries of a key up to and including its closing brace.
    bool body(ScriptKey& key) {
        while (!take(TokenKind::Close)) {
            // Running out of tokens before the closing brace makes the script malformed.
            if (at_ == tokens_.size()) return false;
            if (word("val")) {
                std::optional<std::string> valueName = name();
                // A value needs both a name and "= s 'DATA'"; a missing name skips reading the
                // data and fails the body.
                std::optional<std::string> data = valueName.has_value() ? string_data() : std::nullopt;
                if (!data.has_value()) return false;
                key.values.push_back({std::move(*valueName), std::move(*data)});
            } else if (!subkey(key)) {
                return false;
            }
        }
        return true;
    }

    bool subkey(ScriptKey& parent) {
        ScriptKey key;
        if (word("NoRemove")) {
            key.flag = KeyFlag::NoRemove;
        } else if (word("ForceRemove")) {
            key.flag = KeyFlag::ForceRemove;
        }
        std::optional<std::string> keyName = name();
        if (!keyName.has_value()) return false;
        key.name = std::move(*keyName);
        if (at(TokenKind::Equals)) {
            key.defaultValue = string_data();
            if (!key.defaultValue.has_value()) return false;
        }
        if (take(TokenKind::Open) && !body(key)) return false;
        parent.subkeys.push_back(std::move(key));
        return true;
    }

    const std::vector<Token>& tokens_;
    std::size_t at_ = 0;
};

// Application -------------------------------------------------------------------------------------

std::string child_path(const std::string& parent, const std::string& name) {
    // Top-level keys have an empty parent; deeper paths are joined with a backslash, as in
    // CLSID\{...}.
    return parent.empty() ? name : parent + "\\" + name;
}

HRESULT register_key(RegistryEditor& keys, const ScriptKey& key, const std::string& parent) {
    const std::string path = child_path(parent, key.name);
    // A ForceRemove key is deleted with its whole tree before it is recreated, so nothing left
    // from an earlier registration survives. After the first failure each later step is skipped,
    // and that failure is returned.
    HRESULT result = key.flag == KeyFlag::ForceRemove ? keys.delete_tree(path) : S_OK;
    if (succeeded(result)) result = keys.create_key(path);
    if (succeeded(result) && key.defaultValue.has_value()) result = keys.set_value(path, "", *key.defaultValue);
    for (const ScriptValue& value : key.values) {
        if (succeeded(result)) result = keys.set_value(path, value.name, value.data);
    }
    for (const ScriptKey& subkey : key.subkeys) {
        if (succeeded(result)) result = register_key(keys, subkey, path);
    }
    return result;
}

HRESULT unregister_key(RegistryEditor& keys, const ScriptKey& key, const std::string& parent) {
    const std::string path = child_path(parent, key.name);
    // A key without NoRemove is deleted with its whole tree, whatever it lists. A NoRemove key
    // such as CLSID stays, and only its listed values and subkeys are removed; its default value
    // is left in place.
    if (key.flag != KeyFlag::NoRemove) return keys.delete_tree(path);
    HRESULT result = S_OK;
    for (const ScriptValue& value : key.values) {
        if (succeeded(result)) result = keys.delete_value(path, value.name);
    }
    for (const ScriptKey& subkey : key.subkeys) {
        if (succeeded(result)) result = unregister_key(keys, subkey, path);
    }
    return result;
}

}  // namespace

std::vector<ReplacementVariable> replacement_variables(const std::filesystem::path& module) {
    const TypeLibraryDescription& library = type_library();
    const std::string classId = guid_registry_string(CLSID_CoKelSparse);
    // Module is the path wrapped in double quotes, while Module_Raw is the same path without them.
    std::string quoted = module.string();
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    return {
        {"MajorVersion", std::string(library.majorVersion)},
        {"MinorVersion", std::string(library.minorVersion)},
        {"APPID_KelSparseServer", classId},  // the application identifier is the class identifier
        {"CLSID_KelSparseServer", classId},
        {"LIBID_KelSparseServer", guid_registry_string(LIBID_KelSparseServer)},
        {"Module", quoted},
        {"Module_Raw", module.string()},
        {"APPID", ""},
    };
}

std::string_view registry_script(int id) {
    switch (id) {
        case kApplicationScriptId:
            return kApplicationScript;
        case kClassScriptId:
            return kClassScript;
        default:
            // An unknown id gives an empty script, which has no HKCR word, so running it returns
            // E_UNEXPECTED.
            return {};
    }
}

HRESULT run_registry_script(std::string_view script, ScriptMode mode,
                            const std::vector<ReplacementVariable>& variables) {
    // An allocation failure anywhere inside the try, whether while splitting, parsing or building
    // keys, becomes E_OUTOFMEMORY.
    try {
        const std::optional<std::vector<Token>> tokens = split_script(script, variables);
        if (!tokens.has_value()) return E_UNEXPECTED;
        const std::optional<std::vector<ScriptKey>> keys = ScriptParser(*tokens).parse();
        if (!keys.has_value()) return E_UNEXPECTED;
        return platform::registry_update(RegistryRoot::ClassesRoot, [&](RegistryEditor& editor) {
            HRESULT result = S_OK;
            for (const ScriptKey& key : *keys) {
                if (!succeeded(result)) break;
                // Top-level keys are applied in script order, and the first failing key stops the
                // rest.
                result = mode == ScriptMode::Register ? register_key(editor, key, "") : unregister_key(editor, key, "");
            }
            // Any success code from the keys is reported as plain S_OK; a failure is passed on
            // unchanged.
            return succeeded(result) ? S_OK : result;
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::filesystem::path running_module() {
    std::error_code error;
    // /proc/self/exe is the link to the running executable. If it cannot be read the path comes
    // back empty, and write_registry_entries rejects that with E_UNEXPECTED.
    std::filesystem::path module = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : module;
}

HRESULT write_registry_entries(const std::filesystem::path& module) {
    if (module.empty()) return E_UNEXPECTED;
    const std::vector<ReplacementVariable> variables = replacement_variables(module);
    // The application script's result is dropped. A failure of the class script returns before the
    // type library is registered.
    run_registry_script(registry_script(kApplicationScriptId), ScriptMode::Register, variables);  // not reported
    const HRESULT classes = run_registry_script(registry_script(kClassScriptId), ScriptMode::Register, variables);
    if (!succeeded(classes)) return classes;
    return register_type_library(module);
}

HRESULT remove_registry_entries(const std::filesystem::path& module) {
    const std::vector<ReplacementVariable> variables = replacement_variables(module);
    run_registry_script(registry_script(kApplicationScriptId), ScriptMode::Unregister, variables);  // not reported
    // Mirrors registration: the application script's result is ignored, and the type library is
    // unregistered only after the class entries were removed without failure.
    const HRESULT classes = run_registry_script(registry_script(kClassScriptId), ScriptMode::Unregister, variables);
    if (!succeeded(classes)) return classes;
    return unregister_type_library();
}

}  // namespace kelsparse::host
