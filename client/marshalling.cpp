/*
 * Turns a call's argument slots into a request frame, and writes the in/out results of the reply
 * back into those slots. encode_request walks the method's parameters in order, writing scalars,
 * strings, GUIDs and arrays to the frame. For each array argument it records the entry count,
 * where the entries sit in the body, or whether they stay in a placed region. decode_reply must
 * get that same `arrays` vector, with the same method and slots, to check counts and find each
 * array's entries. SlotValues lets a parameter's length rule read the other arguments' current
 * values, so an array's count can depend on an Int argument.
 */
#include "client/marshalling.hpp"

#include <cstring>
#include <optional>

#include "platform/frame_socket.hpp"

namespace kelsparse::host {
namespace {

// The values of the client's arguments as the length rules read them.
class SlotValues final : public ArgumentValues {
public:
    SlotValues(const MethodDescription& method, std::span<const ArgumentSlot> arguments)
        : method_(method), arguments_(arguments) {}

    // Resolves an Int argument by name. An In argument carries its value in `integer`, while an
    // in/out one points at the client's int, so the rule sees what that variable holds now. An
    // unknown name, a non-Int argument or a null pointer reads as 0.
    std::int64_t scalar(std::string_view name) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || method_.arguments[i].type != ArgType::Int) return 0;
        const ArgumentSlot& argument = arguments_[i];
        if (method_.arguments[i].direction == Direction::In) return argument.integer;
        return argument.pointer != nullptr ? *static_cast<const int*>(argument.pointer) : 0;
    }

    // Reads entry `index` of an IntArray argument counting from 1, so index 1 is entries[0]. Gives
    // nullopt for an unknown name, another type, an index below 1 or a null array.
    std::optional<std::int64_t> entry(std::string_view name, std::int64_t index) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || method_.arguments[i].type != ArgType::IntArray || index < 1) return std::nullopt;
        const auto* entries = static_cast<const int*>(arguments_[i].pointer);
        if (entries == nullptr) return std::nullopt;
        return entries[index - 1];
    }

private:
    const MethodDescription& method_;
    std::span<const ArgumentSlot> arguments_;
};

// An In scalar is written from the value the caller took from the slot, an in/out scalar from the
// client's variable through `pointer` as T. A null pointer for an in/out scalar yields E_POINTER
// before anything is written.
template <class T>
HRESULT putScalar(FrameWriter& frame, const Parameter& parameter, const ArgumentSlot& argument, T inValue) {
    if (parameter.direction == Direction::In) {
        frame.put(inValue);
        return S_OK;
    }
    if (argument.pointer == nullptr) return E_POINTER;
    frame.put(*static_cast<const T*>(argument.pointer));
    return S_OK;
}

// Where an array's entries lie in memory the server has mapped: the region's identifier (0: in
// none) and the offset of the entries in it.
struct Placement {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
};

// upper_bound gives the first region starting after `start`, so the one before it is the last
// region starting at or before it. For example, with a 64-byte region at p and 32 bytes at p + 16,
// offset 16 fits and is 8-aligned, giving that region's id and offset 16. A misaligned or
// overrunning array, or one before every region, yields id 0, and its entries are then put in the
// body.
Placement placement_of(const PlacedRegions& placed, const void* entries, std::size_t bytes) {
    const auto* start = static_cast<const std::byte*>(entries);
    auto region = placed.upper_bound(start);
    if (region == placed.begin()) return {};
    --region;
    const std::size_t offset = static_cast<std::size_t>(start - region->first);
    const std::size_t size = region->second.region->size();
    // Once offset > size is ruled out, comparing bytes with size - offset cannot wrap the way
    // offset + bytes could.
    if (offset % alignof(double) != 0 || offset > size || bytes > size - offset) return {};
    return {region->second.id, offset};
}

}  // namespace

HRESULT encode_request(const MethodDescription& method, std::span<const ArgumentSlot> arguments, FrameWriter& frame,
                       const PlacedRegions* placed, std::vector<ArrayArgument>& arrays) {
    const SlotValues values(method, arguments);
    // One ArrayArgument per argument, reset to defaults, so decode_reply can index it by argument
    // position and non-array arguments keep count 0.
    arrays.assign(arguments.size(), {});
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Parameter& parameter = method.arguments[i];
        const ArgumentSlot& argument = arguments[i];
        HRESULT status = S_OK;
        switch (parameter.type) {
            case ArgType::Int:
                status =
                    putScalar<std::int32_t>(frame, parameter, argument, static_cast<std::int32_t>(argument.integer));
                break;
            case ArgType::Double:
                status = putScalar<double>(frame, parameter, argument, argument.real);
                break;
            case ArgType::String:
                // A string goes as a 32-bit length followed by its bytes; one longer than a frame
                // body is rejected before the length is narrowed.
                if (argument.text.size() > platform::kMaxFrameBody) return E_INVALIDARG;
                frame.put(static_cast<std::uint32_t>(argument.text.size()));
                frame.putBytes(argument.text.data(), argument.text.size());
                break;
            case ArgType::Guid:
                if (argument.guid == nullptr) return E_POINTER;
                frame.put(*argument.guid);
                break;
            case ArgType::Object:
                // An Object argument puts nothing in the request; its pointer is checked because
                // the reply writes a 32-bit identifier through it.
                if (argument.pointer == nullptr) return E_POINTER;
                break;
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray: {
                // The count comes from the parameter's length rule, which can read other arguments
                // through `values`. The cap is the number of entries of this size that one frame
                // body holds, checked before the count is narrowed to 32 bits.
                const std::int64_t count = parameter.length(values);
                if (count > static_cast<std::int64_t>(platform::kMaxFrameBody / entry_size(parameter.type))) {
                    return E_INVALIDARG;  // more than one frame can carry
                }
                // A count of zero may come with a null array.
                if (count > 0 && argument.pointer == nullptr) return E_POINTER;
                ArrayArgument& array = arrays[i];
                array.count = static_cast<std::uint32_t>(count);
                frame.put(array.count);
                const std::size_t bytes = array.count * entry_size(parameter.type);
                // Only arrays of doubles are looked up among placed regions, and only when the
                // connection has any. The frame then carries a region id: 0 means the entries
                // follow in the body, anything else is followed by the offset and no entries.
                if (placed != nullptr && parameter.type == ArgType::DoubleArray) {
                    const Placement where = placement_of(*placed, argument.pointer, bytes);
                    frame.put(where.id);
                    if (where.id != 0) {
                        frame.put(where.offset);
                        array.inPlace = true;
                        break;
                    }
                }
                frame.putArrayRef(argument.pointer, bytes);  // sent from where it is
                // The body position where these entries start, the frame size after them less
                // their length; decode_reply uses it to copy an in/out array back from the
                // request.
                array.offset = frame.size() - bytes;
                break;
            }
        }
        if (status != S_OK) return status;
    }
    // Each piece is capped on its own, so their sum can still exceed a frame body; the whole body
    // is checked last.
    return frame.size() <= platform::kMaxFrameBody ? S_OK : E_INVALIDARG;
}

// Visits the arguments in encode_request's order but reads only in/out ones from the reply, in
// turn, since In arguments have nothing there. A String or Guid marked in/out fails the decode.
bool decode_reply(const MethodDescription& method, std::span<ArgumentSlot> arguments,
                  const std::vector<ArrayArgument>& arrays, FrameReader& reply, const std::byte* request) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Parameter& parameter = method.arguments[i];
        if (parameter.direction != Direction::InOut) continue;
        void* to = arguments[i].pointer;
        switch (parameter.type) {
            case ArgType::Int:
                if (!reply.getBytes(to, sizeof(std::int32_t))) return false;
                break;
            case ArgType::Double:
                if (!reply.getBytes(to, sizeof(double))) return false;
                break;
            case ArgType::Object:
                if (!reply.getBytes(to, sizeof(std::uint32_t))) return false;
                break;
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray: {
                std::uint32_t count = 0;
                // The reply must repeat the count the request sent, so the client's array is
                // written with no more entries than were sent.
                if (!reply.get(count) || count != arrays[i].count) return false;
                const std::size_t bytes = count * entry_size(parameter.type);
                if (arrays[i].inPlace) break;  // the server wrote them where the client has them
                // With `request`, this array's results lie in the request buffer at the offset
                // recorded at encoding and are copied from there; otherwise they follow in the
                // reply after alignment.
                if (request != nullptr) {
                    if (bytes > 0) std::memcpy(to, request + arrays[i].offset, bytes);
                } else if (!reply.align() || !reply.getBytes(to, bytes)) {
                    return false;
                }
                break;
            }
            case ArgType::String:
            case ArgType::Guid:
                return false;  // in only
        }
    }
    // Bytes left over mean the reply does not have the table's shape, so the decode fails even
    // when every argument was read.
    return reply.atEnd();
}

}  // namespace kelsparse::host
