// Kernel side of the numbered output units.
#include "kelsparse/diag.hpp"
#include "platform/output_units.hpp"

namespace kelsparse {

void open_log_unit(int& unit, const char* fileName) {
    if (unit <= 0) return;
    if (!platform::open_unit_append(unit, fileName)) unit = -unit;  // the open failed: silence the unit
}

void close_log_unit(int unit) {
    if (unit > 0) platform::close_unit(unit);
}

}  // namespace kelsparse
