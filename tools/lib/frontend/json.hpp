// The JSON documents the front ends write (reports, block structures, pictures): keys in the order
// they are set.
#pragma once

#include <nlohmann/json.hpp>

namespace kelsparse::command {

using Json = nlohmann::ordered_json;

}  // namespace kelsparse::command
