// Sizing of the workspace before each attempt of an analysis or factorization.
#include <algorithm>

#include "service/workspace/workspace.hpp"

namespace kelsparse::service {
namespace {

constexpr std::uint64_t kIntBytes = sizeof(int);
constexpr std::uint64_t kRealBytes = sizeof(double);

std::uint64_t roundUpToPage(std::uint64_t bytes) {
    return (bytes + kPageSize - 1) / kPageSize * kPageSize;
}

}  // namespace

SizingResult Workspace::sizeWorkspace(int M, int N, int NE, int LA, KernelFamily family) {
    const std::int64_t rows = M, columns = N;
    bool buffersReady = sizeBuffer(keepBuffer, rows + 9 * columns + 7, kIntBytes);  // KEEP
    buffersReady &= sizeBuffer(realBuffer, 3 * rows + columns, kRealBytes);         // W
    buffersReady &= sizeBuffer(intBuffer, 6 * rows + 3 * columns, kIntBytes);       // IW

    // The real region holds A of LA entries; the integer region IRN and JCN of LA entries each for
    // an analysis (2 x ratio x LA ints), or IRN of LA entries followed by NE column indices.
    const double request = LA;
    const double realTarget = request * kRealBytes;
    const double intTarget = std::max((request + NE) * kIntBytes, 2.0 * ratio * request * kIntBytes);
    bool regionsReady = commitTo(realRegion, realTarget);
    regionsReady &= commitTo(intRegion, intTarget);

    setUsableLengths(NE, family);
    pointWorkArrays(N, family);
    return SizingResult{buffersReady, regionsReady};
}

// A buffer that is large enough stays in place with its contents; a larger one replaces it.
bool Workspace::sizeBuffer(HeapBuffer& buffer, std::int64_t count, std::uint64_t entryBytes) {
    buffer.requestedSize = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)) * entryBytes;
    if (buffer.requestedSize <= buffer.allocatedSize) return true;
    if (buffer.pointer != nullptr) memory_->free(buffer.pointer);
    buffer.allocatedSize = 0;
    buffer.pointer = memory_->allocate(buffer.requestedSize);
    if (buffer.pointer == nullptr) return false;  // left empty: the next sizing tries again
    buffer.allocatedSize = buffer.requestedSize;
    return true;
}

// Commits the region from its committed end up to the target rounded up to a page; never shrinks.
// Returns whether the committed part reaches the target.
bool Workspace::commitTo(WorkRegion& region, double targetBytes) {
    const double bounded = std::clamp(targetBytes, 0.0, static_cast<double>(region.reservedSize));
    region.targetSize = static_cast<std::uint64_t>(bounded);
    if (region.targetSize <= region.committedSize) return true;
    if (region.base == 0) return false;  // the reservation failed: there is nothing to commit in
    const std::uint64_t end = roundUpToPage(region.targetSize);
    const std::uint64_t length = end - region.committedSize;
    if (!memory_->commit(reinterpret_cast<void*>(region.base + region.committedSize), length)) return false;
    region.committedSize += length;
    return true;
}

// laAnalyse: IRN and JCN of equal length in the integer region. laFactor: IRN of the block
// triangular factorization followed by the NE column indices kept in JCN, or IRNF of the sparse LU
// factorization alone. A length that would be negative is 0: the kernel is then not called.
void Workspace::setUsableLengths(int NE, KernelFamily family) {
    const std::int64_t realEntries = static_cast<std::int64_t>(realRegion.committedSize / kRealBytes);
    const std::int64_t intEntries = static_cast<std::int64_t>(intRegion.committedSize / kIntBytes);
    const std::int64_t factorInts = family == KernelFamily::ks30 ? intEntries - NE : intEntries;
    laAnalyse = static_cast<int>(std::min(intEntries / 2, realEntries));
    laFactor = static_cast<int>(std::max<std::int64_t>(std::min(factorInts, realEntries), 0));
}

void Workspace::pointWorkArrays(int N, KernelFamily family) {
    workKEEP = static_cast<int*>(keepBuffer.pointer);
    workW = static_cast<double*>(realBuffer.pointer);
    workIW = static_cast<int*>(intBuffer.pointer);
    workA = reinterpret_cast<double*>(realRegion.base);
    workIRN = reinterpret_cast<int*>(intRegion.base);
    // IPTRL and IPTRU overlay the first 2N entries of KEEP (N of the last sizing for the sparse LU
    // family) and follow the buffer when a larger one replaces it.
    if (family == KernelFamily::ks20) ks20Columns_ = std::max(N, 0);
    if (family == KernelFamily::ks20 || workIPTRL != nullptr) {
        workIPTRL = workKEEP;
        workIPTRU = workKEEP != nullptr ? workKEEP + ks20Columns_ : nullptr;
    }
}

}  // namespace kelsparse::service
