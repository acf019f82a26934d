/*
 * Formats a GUID as its 38-character braced registry text in uppercase hex: data1 as eight digits,
 * data2 and data3 as four each, then the eight data4 bytes split into groups of two and six.
 */
#include <cstdio>

#include "platform/com.hpp"

namespace kelsparse {

std::string guid_registry_string(const GUID& id) {
    char text[39];  // 38 characters and the terminator
    // Each narrower field is widened to unsigned so that it matches the %X conversions.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1,
                  static_cast<unsigned>(id.data2), static_cast<unsigned>(id.data3), static_cast<unsigned>(id.data4[0]),
                  static_cast<unsigned>(id.data4[1]), static_cast<unsigned>(id.data4[2]),
                  static_cast<unsigned>(id.data4[3]), static_cast<unsigned>(id.data4[4]),
                  static_cast<unsigned>(id.data4[5]), static_cast<unsigned>(id.data4[6]),
                  static_cast<unsigned>(id.data4[7]));
    return text;
}

}  // namespace kelsparse
