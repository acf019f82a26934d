// Release of the workspace when the service object is destroyed.
#include "service/log/service_log.hpp"
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

void Workspace::releaseWorkspace(const ServiceLog& log) {
    freeBuffers();
    log.appendLogLine(
        regionsLine("Used", realRegion.committedSize, realRegion.base, intRegion.committedSize, intRegion.base));
    releaseRegions();
}

void Workspace::freeBuffers() {
    for (HeapBuffer* buffer : {&keepBuffer, &realBuffer, &intBuffer}) {
        if (buffer->pointer != nullptr && buffer->allocatedSize != 0) memory_->free(buffer->pointer);
        *buffer = HeapBuffer{};
    }
    workKEEP = workIPTRL = workIPTRU = workIW = nullptr;
    workW = nullptr;
}

// A region whose reservation failed has base 0 and is not released.
void Workspace::releaseRegions() {
    for (WorkRegion* region : {&realRegion, &intRegion}) {
        if (static_cast<std::uint32_t>(region->base) != 0 && static_cast<std::uint32_t>(region->reservedSize) != 0)
            memory_->release(reinterpret_cast<void*>(region->base));
        *region = WorkRegion{};
    }
    workA = nullptr;
    workIRN = workJCN = nullptr;
    laAnalyse = laFactor = 0;
}

}  // namespace kelsparse::service
