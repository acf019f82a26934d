// SetConfig: working directory, process id, reservation fractions, reservation and space request.
#include <unistd.h>

#include <cstring>
#include <string>

#include "service/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr std::size_t kWorkdirBytes = 256;  // including the terminator
constexpr double kMaxOFrac = 0.25;
constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 1.0;

// The client's directory only ever goes to chdir: an empty, overlong or NUL-carrying string would
// name some other directory once cut at its terminator, so it leaves the directory as it is. The
// outcome of the change is not reported; everything relative stays relative to whatever is current.
void changeWorkingDirectory(std::string_view workdir) {
    if (workdir.empty() || workdir.size() >= kWorkdirBytes) return;
    if (workdir.find('\0') != std::string_view::npos) return;
    char path[kWorkdirBytes];
    std::memcpy(path, workdir.data(), workdir.size());
    path[workdir.size()] = '\0';
    const int changed = ::chdir(path);
    (void)changed;
}

}  // namespace

HRESULT CCoKelSparse::SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) {
    changeWorkingDirectory(workdir);
    recordProcessId();
    if (oFrac > 0.0 && oFrac < kMaxOFrac) workspace.oFrac = oFrac;  // otherwise the stored value stays
    if (ratio > kMinRatio && ratio < kMaxRatio) workspace.ratio = ratio;
    workspace.reserveRegions();
    configured = true;
    if (LA > laRequest) laRequest = LA;
    const WorkRegion& real = workspace.realRegion;
    const WorkRegion& integer = workspace.intRegion;
    std::string line(1, '\n');  // an empty line ahead of each configuration
    line += regionsLine("Reserve", real.reservedSize, real.base, integer.reservedSize, integer.base);
    log.appendLogLine(line);
    return S_OK;
}

}  // namespace kelsparse::service
