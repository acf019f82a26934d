// Binding of the kernel's message streams to the log for the duration of one kernel call.
#include <fcntl.h>

#include "kelsparse/diag.hpp"
#include "kelsparse/onebased.hpp"
#include "platform/output_units.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::service {

void ServiceLog::bindMessageUnit(int* ICNTL) const {
    const Vec1<int> icntl(ICNTL);
    icntl(1) = kLogUnit;
    // The log is opened only when the kernel writes to it (a full log renamed aside first, as
    // before a line of the service): a call with nothing to say, such as a successful solve, costs
    // no file operation, which would cost more than a small solve. At a print level of 0 or less
    // the kernel writes nothing. A log that cannot be opened loses the kernel's messages.
    if (icntl(3) > 0) {
        platform::open_unit_on_first_write(icntl(1), [this] {
            const int log = openLog();  // the unit's own descriptor on the same open log
            return log >= 0 ? ::fcntl(log, F_DUPFD_CLOEXEC, 0) : -1;
        });
    }
    icntl(2) = icntl(1);  // errors and diagnostics share the unit, or are both silent
}

void ServiceLog::releaseMessageUnit(const int* ICNTL) const {
    close_log_unit(ICNTL[0]);
}

}  // namespace kelsparse::service
