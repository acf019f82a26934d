#include "platform/output_units.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/regular_file.hpp"

namespace kelsparse::platform {
namespace {

// Units opened on files hold a plain descriptor in append mode: the kernel writes whole messages,
// so no buffering is needed, and opening a unit around every kernel call stays cheap.
struct UnitTable {
    std::mutex lock;
    std::map<int, int> files;                     // unit -> file descriptor
    std::map<int, std::function<int()>> pending;  // unit -> how to open it on its first write
};

constexpr int kStandardOutputDescriptor = 1;

void write_all(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a failing stream loses the message, as a full disk would
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

thread_local int unitDirectory = AT_FDCWD;  // where relative unit paths of this thread lie

UnitTable& table() {
    static UnitTable units;
    return units;
}

}  // namespace

UnitDirectory::UnitDirectory(int directory) : previous_(unitDirectory) {
    unitDirectory = directory;
}

UnitDirectory::~UnitDirectory() {
    unitDirectory = previous_;
}

bool open_unit_append(int unit, const char* path) {
    if (unit <= 0 || path == nullptr) return false;
    const int file = open_regular_file_at(unitDirectory, path, O_WRONLY | O_APPEND | O_CREAT);
    if (file < 0) return false;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    units.pending.erase(unit);
    auto [it, inserted] = units.files.try_emplace(unit, file);
    if (!inserted) {  // reopening a unit closes its previous file first
        ::close(it->second);
        it->second = file;
    }
    return true;
}

void open_unit_on_first_write(int unit, std::function<int()> open) {
    if (unit <= 0 || !open) return;
    close_unit(unit);
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    units.pending[unit] = std::move(open);
}

void close_unit(int unit) {
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    units.pending.erase(unit);
    auto it = units.files.find(unit);
    if (it == units.files.end()) return;
    ::close(it->second);
    units.files.erase(it);
}

void write_unit(int unit, const char* text, std::size_t length) {
    if (unit <= 0 || length == 0) return;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    if (auto waiting = units.pending.find(unit); waiting != units.pending.end()) {
        const int file = waiting->second();
        units.pending.erase(waiting);
        if (file < 0) return;
        units.files[unit] = file;
    }
    if (auto it = units.files.find(unit); it != units.files.end()) {
        write_all(it->second, text, length);
    } else if (unit == kStandardOutputUnit) {
        std::fflush(stdout);  // keep the order with what the program printed through stdio
        write_all(kStandardOutputDescriptor, text, length);
    }
}

bool unit_is_open(int unit) {
    if (unit <= 0) return false;
    if (unit == kStandardOutputUnit) return true;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    return units.files.count(unit) != 0 || units.pending.count(unit) != 0;
}

}  // namespace kelsparse::platform
