// Life of the workspace: creation, the reservation at configuration, destruction.
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

Workspace::Workspace(platform::VirtualMemory& memory) : memory_(&memory) {}

Workspace::~Workspace() {
    freeBuffers();
    releaseRegions();
}

bool Workspace::holdsCommittedMemory() const {
    return realRegion.committedSize > 0 || intRegion.committedSize > 0;
}

// A second configuration must not move the stored matrix and factors: regions that hold committed
// memory stay. Regions with nothing committed hold nothing, so they are reserved anew with the
// fractions now in force.
void Workspace::reserveRegions() {
    if (holdsCommittedMemory()) return;
    releaseRegions();
    const ReservedRanges ranges = reserveWorkspace(oFrac, ratio, *memory_);
    realRegion = WorkRegion{ranges.realBase, 0, 0, ranges.realSize};
    intRegion = WorkRegion{ranges.intBase, 0, 0, ranges.intSize};
}

}  // namespace kelsparse::service
