// SetConfig: working directory, process id, reservation fractions, reservation and space request.
#include <string>

#include "service/methods/co_kelsparse.hpp"

namespace kelsparse::service {
namespace {

constexpr double kMaxOFrac = 0.25;
constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 1.0;

}  // namespace

// The outcome of the change of directory is not reported: everything relative stays relative to
// whatever directory the object then has.
HRESULT CCoKelSparse::SetConfig(std::string_view workdir, double oFrac, double ratio, int LA) {
    log.changeDirectory(workdir);
    serverLock.followWorkingDirectory(log.directory());
    log.recordProcessId();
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
