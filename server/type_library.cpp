/*
 * Renders the published type library as interface-definition text built from the interface table,
 * and writes or removes its registry keys under the classes root. type_library_description walks
 * each published interface, skips the slots inherited from IUnknown, and writes every other
 * method's arguments in definition syntax. It then lists the same interfaces in the coclass, with
 * the first marked [default]. register_type_library rebuilds the version key inside one
 * registry_update. unregister_type_library deletes that version key, and also the library key once
 * nothing is left under it.
 */
#include "server/type_library.hpp"

#include <vector>

#include "platform/registry.hpp"
#include "protocol/interface_table.hpp"

namespace kelsparse::host {
namespace {

using platform::RegistryEditor;
using platform::RegistryRoot;

// The identifier as interface definitions write it: without braces.
std::string uuid(const GUID& id) {
    const std::string text = guid_registry_string(id);
    // Drops the first and last characters, which are the braces that the registry form puts around
    // the identifier.
    return text.substr(1, text.size() - 2);
}

std::string_view type_name(ArgType type) {
    switch (type) {
        case ArgType::Int:
        case ArgType::IntArray:
            return "int";
        case ArgType::Int64Array:
            return "hyper";
        case ArgType::Double:
        case ArgType::DoubleArray:
            return "double";
        case ArgType::String:
            return "string";
        case ArgType::Guid:
            return "GUID";
        case ArgType::Object:
            return "IUnknown*";
    }
    // Only reached for a value outside the listed enumerators; the result is then an empty type
    // name.
    return "";
}

// "[in] int M", "[in, out] int* RANK", "[in, length("NE")] double A[]"
std::string argument(const Parameter& parameter) {
    std::string text = parameter.direction == Direction::In ? "[in" : "[in, out";
    // Only arrays get a length attribute, and it carries the table's rule text exactly as written.
    if (is_array(parameter.type)) text.append(", length(\"").append(parameter.lengthText).append("\")");
    text.append("] ").append(type_name(parameter.type));
    // An in/out scalar is passed by pointer, so it gets a '*'. An Object already renders as
    // "IUnknown*", and an array takes "[]" after its name instead.
    if (parameter.direction == Direction::InOut && !is_array(parameter.type) && parameter.type != ArgType::Object)
        text += '*';
    text.append(" ").append(parameter.name);
    if (is_array(parameter.type)) text += "[]";
    return text;
}

void describe_interface(const InterfaceDescription& described, std::size_t unknownSlots, std::string& text) {
    text.append("    [uuid(")
        .append(uuid(described.iid))
        .append("), helpstring(\"")
        .append(described.helpString)
        .append("\")]\n");
    text.append("    interface ").append(described.name).append(" : IUnknown {\n");
    for (const MethodDescription& method : described.methods) {
        // Slots below the method count of the Unknown interface belong to the base interface, so
        // writing them again would declare them twice.
        if (method.slot < unknownSlots) continue;  // the IUnknown slots come from the base interface
        text.append("        HRESULT ").append(method.name).append("(");
        for (std::size_t i = 0; i < method.arguments.size(); ++i) {
            if (i > 0) text.append(", ");
            text.append(argument(method.arguments[i]));
        }
        text.append(");\n");
    }
    text.append("    };\n");
}

std::string library_key() {
    return "TypeLib\\" + guid_registry_string(type_library().libid);
}

}  // namespace

std::string type_library_description() {
    const TypeLibraryDescription& library = type_library();
    // Every interface shares this count. With three IUnknown methods, slots 0 to 2 are skipped and
    // slot 3 is the first one written.
    const std::size_t unknownSlots = interfaces()[static_cast<std::size_t>(InterfaceIndex::Unknown)].methods.size();
    std::string text;
    text.append("[uuid(").append(uuid(library.libid)).append("), version(").append(library.majorVersion);
    text.append(".").append(library.minorVersion).append("), helpstring(\"").append(library.helpString);
    text.append("\")]\nlibrary KelSparseExeLib {\n");
    for (const InterfaceIndex index : library.published) {
        describe_interface(interfaces()[static_cast<std::size_t>(index)], unknownSlots, text);
    }
    text.append("    [uuid(").append(uuid(library.clsid)).append("), helpstring(\"").append(library.coclassHelp);
    text.append("\")]\n    coclass ").append(library.coclassName).append(" {\n");
    for (std::size_t i = 0; i < library.published.size(); ++i) {
        text.append(i == 0 ? "        [default] interface " : "        interface ");
        text.append(interfaces()[static_cast<std::size_t>(library.published[i])].name).append(";\n");
    }
    text.append("    };\n};\n");
    return text;
}

std::string type_library_key() {
    const TypeLibraryDescription& library = type_library();
    // With major version "1" and minor version "0", this yields the library key followed by
    // "\1.0".
    return library_key() + "\\" + std::string(library.majorVersion) + "." + std::string(library.minorVersion);
}

HRESULT register_type_library(const std::filesystem::path& module) {
    const std::string key = type_library_key();
    const std::string path = module.string();
    const std::string folder = module.parent_path().string();
    return platform::registry_update(RegistryRoot::ClassesRoot, [&](RegistryEditor& keys) {
        // The old tree is cleared first so that no subkeys from an earlier registration remain.
        // Each later step runs only while the previous ones succeeded, so the first failure
        // becomes the result.
        HRESULT result = keys.delete_tree(key);
        if (succeeded(result)) result = keys.set_value(key, "", type_library().helpString);
        if (succeeded(result)) result = keys.set_value(key + "\\0\\linux64", "", path);
        if (succeeded(result)) result = keys.set_value(key + "\\FLAGS", "", "0");
        if (succeeded(result)) result = keys.set_value(key + "\\HELPDIR", "", folder);
        // Any success code is reported as S_OK.
        return succeeded(result) ? S_OK : result;
    });
}

HRESULT unregister_type_library() {
    return platform::registry_update(RegistryRoot::ClassesRoot, [](RegistryEditor& keys) {
        const HRESULT deleted = keys.delete_tree(type_library_key());
        if (!succeeded(deleted)) return deleted;
        // The library's own key goes with its last version.
        std::vector<std::string> versions;
        std::vector<std::string> values;
        // The library key is deleted only when listing both its subkeys and its value names
        // succeeds and both lists are empty. If either listing fails, the key stays and the result
        // is still S_OK.
        if (succeeded(keys.subkeys(library_key(), versions)) && versions.empty() &&
            succeeded(keys.value_names(library_key(), values)) && values.empty()) {
            const HRESULT result = keys.delete_tree(library_key());
            if (!succeeded(result)) return result;
        }
        return S_OK;
    });
}

}  // namespace kelsparse::host
