// Memory shared by a client and its server for the arrays of large calls: an anonymous memory file
// made by the client, sealed against shrinking and growing, mapped by both ends after its
// descriptor has crossed the private connection. Nothing names it in the file system.
#pragma once

#include <cstddef>
#include <memory>

namespace kelsparse::platform {

class SharedRegion {
public:
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    // A new region of at least `size` bytes (a whole number of pages); null when the system has
    // none to give. The region keeps its descriptor for sending.
    static std::unique_ptr<SharedRegion> create(std::size_t size);
    // Maps a region received from the peer and closes `descriptor`, whatever happens. Null unless
    // it is a memory file of exactly `size` bytes (at most `limit`) sealed so that it cannot shrink.
    static std::unique_ptr<SharedRegion> adopt(int descriptor, std::size_t size, std::size_t limit);

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The memory file's descriptor (only a created region keeps it; -1 otherwise).
    int descriptor() const { return fd_; }

private:
    SharedRegion(std::byte* data, std::size_t size, int fd) : data_(data), size_(size), fd_(fd) {}
    std::byte* data_;
    std::size_t size_;
    int fd_;
};

}  // namespace kelsparse::platform
