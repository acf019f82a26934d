// The wire protocol between a client's proxies and its server's stub.
//
// Frames (platform/frame_socket.hpp) of three kinds:
//   hello    server -> client once the class object is offered: the server's process id (int32).
//   request  client -> server: object id (uint32), interface index (uint32), slot (uint32), then the
//            method's arguments in table order (interface_table.hpp): an int as int32, a double as
//            IEEE binary64, a string as its byte count (uint32) and bytes, an identifier as 16 bytes,
//            an array as its entry count (uint32) and the entries; out-only object references take
//            no place.
//   reply    server -> client: the HRESULT (int32) and a flag (uint32): 1 when the method ran and the
//            in/out arguments follow in table order (an object reference as its object id, uint32),
//            0 when the stub refused the call before it reached the object.
// Everything is in the byte order of the machine: both ends run on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/interface_table.hpp"

namespace kelsparse::host {

constexpr std::uint32_t kHelloFrame = 0x4B534849;    // "KSHI"
constexpr std::uint32_t kRequestFrame = 0x4B535251;  // "KSRQ"
constexpr std::uint32_t kReplyFrame = 0x4B535250;    // "KSRP"

// Appends values to a frame body.
class FrameWriter {
public:
    template <class T>
    void put(const T& value) {
        putBytes(&value, sizeof value);
    }
    void putBytes(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const std::byte*>(data);
        body.insert(body.end(), bytes, bytes + length);
    }

    std::vector<std::byte> body;
};

// Reads values from a frame body; every read fails (and leaves ok() false) past its end.
class FrameReader {
public:
    explicit FrameReader(std::span<const std::byte> body) : body_(body) {}

    template <class T>
    bool get(T& value) {
        return getBytes(&value, sizeof value);
    }
    bool getBytes(void* to, std::size_t length) {
        if (!ok_ || length > body_.size() - position_) return ok_ = false;
        if (length > 0) std::memcpy(to, body_.data() + position_, length);
        position_ += length;
        return true;
    }
    std::size_t remaining() const { return body_.size() - position_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && position_ == body_.size(); }

private:
    std::span<const std::byte> body_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// The size of one entry of an array argument.
constexpr std::size_t entry_size(ArgType type) {
    return type == ArgType::DoubleArray ? sizeof(double) : sizeof(std::int32_t);
}

// One argument of a call as the proxy holds it, in table order.
struct ArgumentSlot {
    std::int64_t integer = 0;    // an Int passed in
    double real = 0.0;           // a Double passed in
    std::string_view text{};     // a String
    const GUID* guid = nullptr;  // a Guid
    void* pointer = nullptr;     // an array's entries, an in/out scalar, or the object id of an Object

    static ArgumentSlot in(int value) { return {.integer = value}; }
    static ArgumentSlot in(double value) { return {.real = value}; }
    static ArgumentSlot in(std::string_view value) { return {.text = value}; }
    static ArgumentSlot in(const GUID& value) { return {.guid = &value}; }
    template <class T>
    static ArgumentSlot array(const T* entries) {
        return {.pointer = const_cast<T*>(entries)};
    }
    template <class T>
    static ArgumentSlot inOut(T* value) {
        return {.pointer = value};
    }
};

// The position of the argument `name` in `method`; -1 when it has none.
int argument_index(const MethodSpec& method, std::string_view name);

}  // namespace kelsparse::host
