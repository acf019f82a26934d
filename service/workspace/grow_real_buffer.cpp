// A larger realBuffer for the block-triangular solve, whose W may need more than 3M+N reals.
#include "service/workspace/workspace.hpp"

namespace kelsparse::service {

bool Workspace::growRealBuffer(std::int64_t reals) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(reals, 0)) * sizeof(double);
    if (bytes <= realBuffer.allocatedSize) return true;
    void* const larger = memory_->allocate(bytes);
    if (larger == nullptr) return false;  // the old buffer stays for the calls that fit it
    if (realBuffer.pointer != nullptr) memory_->free(realBuffer.pointer);
    realBuffer = HeapBuffer{larger, bytes, bytes};
    workW = static_cast<double*>(larger);
    return true;
}

}  // namespace kelsparse::service
