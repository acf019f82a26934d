// The system's message texts for result codes: our own text for every code the component runtime
// and the registry define, and a generic text naming the code for any other.
#pragma once

#include <string>

#include "platform/com.hpp"

namespace kelsparse::platform {

std::string system_message_text(HRESULT result);

}  // namespace kelsparse::platform
