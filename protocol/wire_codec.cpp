/*
 * Looks up an argument's position by comparing names, in table order, against the method's
 * parameters.
 */
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

int argument_index(const MethodDescription& method, std::string_view name) {
    for (std::size_t i = 0; i < method.arguments.size(); ++i) {
        // With a duplicated name, the earlier position is returned.
        if (method.arguments[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kelsparse::host
