// The type library of the server: the description of the coclass and of its published interfaces
// (methods, argument directions, types and lengths), kept in the executable and written from the
// interface table.
//
// Registration records it under TypeLib\{LIBID}\38.0 of the classes root:
//     TypeLib\{LIBID}\38.0              default = the help string, "KelSparseExe 38.0 Type Library"
//     TypeLib\{LIBID}\38.0\0\linux64    default = full path of the executable that holds the library
//     TypeLib\{LIBID}\38.0\FLAGS        default = "0"
//     TypeLib\{LIBID}\38.0\HELPDIR      default = the executable's folder
// ("0" is the neutral language, "linux64" the platform of the executable).
#pragma once

#include <filesystem>
#include <string>

#include "platform/com.hpp"

namespace kelsparse::host {

// The description in interface-definition form, one declaration per line.
std::string type_library_description();

// "TypeLib\{LIBID}\38.0"
std::string type_library_key();

// Records the library of the executable `module`, replacing any earlier record of this version.
HRESULT register_type_library(const std::filesystem::path& module);
// Removes the record of this version, and the library's key when no other version is left; S_OK
// also when nothing was registered.
HRESULT unregister_type_library();

}  // namespace kelsparse::host
