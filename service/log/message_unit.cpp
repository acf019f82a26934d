// Binding of the kernel's message streams to the log for the duration of one kernel call.
#include <unistd.h>

#include "kelsparse/diag.hpp"
#include "kelsparse/onebased.hpp"
#include "platform/output_units.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::service {

void ServiceLog::bindMessageUnit(int* ICNTL) const {
    const Vec1<int> icntl(ICNTL);
    icntl(1) = kLogUnit;
    // At a print level of 0 or less the kernel writes nothing, so the log is not opened for the
    // call: an open and a close per call would cost more than a small solve.
    if (icntl(3) > 0) {
        // A full log is renamed aside before the kernel writes to it, as before a line of the service.
        const int probe = openLog();
        if (probe >= 0) ::close(probe);
        const platform::UnitDirectory here(directory_);
        open_log_unit(icntl(1), logFileName);  // -91 when the log cannot be opened
    }
    icntl(2) = icntl(1);  // errors and diagnostics share the unit, or are both silent
}

void ServiceLog::releaseMessageUnit(const int* ICNTL) const {
    close_log_unit(ICNTL[0]);
}

}  // namespace kelsparse::service
