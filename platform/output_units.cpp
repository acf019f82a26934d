#include "platform/output_units.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace kelsparse::platform {
namespace {

struct UnitTable {
    std::mutex lock;
    std::map<int, std::FILE*> files;  // units opened on files
};

UnitTable& table() {
    static UnitTable units;
    return units;
}

}  // namespace

bool open_unit_append(int unit, const char* path) {
    if (unit <= 0 || path == nullptr) return false;
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) return false;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    auto [it, inserted] = units.files.try_emplace(unit, file);
    if (!inserted) {  // reopening a unit closes its previous file first
        std::fclose(it->second);
        it->second = file;
    }
    return true;
}

void close_unit(int unit) {
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    auto it = units.files.find(unit);
    if (it == units.files.end()) return;
    std::fclose(it->second);
    units.files.erase(it);
}

void write_unit(int unit, const char* text, std::size_t length) {
    if (unit <= 0 || length == 0) return;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    std::FILE* stream = nullptr;
    if (auto it = units.files.find(unit); it != units.files.end()) {
        stream = it->second;
    } else if (unit == kStandardOutputUnit) {
        stream = stdout;
    }
    if (stream == nullptr) return;
    std::fwrite(text, 1, length, stream);
    std::fflush(stream);
}

bool unit_is_open(int unit) {
    if (unit <= 0) return false;
    if (unit == kStandardOutputUnit) return true;
    UnitTable& units = table();
    std::lock_guard<std::mutex> guard(units.lock);
    return units.files.count(unit) != 0;
}

}  // namespace kelsparse::platform
