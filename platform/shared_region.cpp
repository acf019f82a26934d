#include "platform/shared_region.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelsparse::platform {
namespace {

std::size_t whole_pages(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

std::byte* map_shared(int fd, std::size_t size) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::byte*>(at);
}

}  // namespace

SharedRegion::~SharedRegion() {
    ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<SharedRegion> SharedRegion::create(std::size_t size) {
    size = whole_pages(size == 0 ? 1 : size);
    // A memory file counts against the process's file-size limit, and growing one past it raises
    // SIGXFSZ, which ends a process that does not handle it: no region is made beyond the limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        return nullptr;
    }
    const int fd = ::memfd_create("kelsparse-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    // Sealed at its size: the peer can neither cut pages from under the other end (which would
    // fault there) nor make it grow.
    std::byte* data = nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        (data = map_shared(fd, size)) == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedRegion>(new SharedRegion(data, size, fd));
}

std::unique_ptr<SharedRegion> SharedRegion::adopt(int descriptor, std::size_t size, std::size_t limit) {
    struct stat status {};
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    std::byte* data = nullptr;
    const bool usable = size > 0 && size <= limit && seals >= 0 && (seals & F_SEAL_SHRINK) != 0 &&
                        ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                        static_cast<std::size_t>(status.st_size) == size &&
                        (data = map_shared(descriptor, size)) != nullptr;
    ::close(descriptor);
    if (!usable) return nullptr;
    return std::unique_ptr<SharedRegion>(new SharedRegion(data, size, -1));
}

}  // namespace kelsparse::platform
