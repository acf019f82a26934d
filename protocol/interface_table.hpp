// The interface description of the server: every remote method with its arguments, their
// directions, types and lengths. The methods of the solver's interfaces are described from their
// lists in the public headers (kelsparse/method_lists.hpp), IUnknown's and IClassFactory's here.
//
// The client-side proxies and the server-side stubs both marshal through this table, so the length
// of every array that travels in a frame is computed by the same rule on both sides: the proxy
// sends that many entries, and the stub refuses a frame whose lengths disagree with the rule
// evaluated on the scalars (and the leading arrays) it received. The type library kept in the
// executable is written from the same table.
//
// Directions: an "in" argument travels to the server only; an "in/out" argument travels both ways.
// Arrays and scalars that the object writes travel in both directions, so that what the object
// leaves unchanged reaches the client unchanged (for example INFO when no kernel was called).
// Arrays that the object only reads, or uses as work space (IFIRST, RHS), travel in only, so the
// client's copy keeps its values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelsparse/engine.hpp"
#include "kelsparse/service.hpp"
#include "platform/com.hpp"

namespace kelsparse::host {

enum class ArgType : std::uint8_t {
    Int,          // 32-bit signed integer
    Double,       // IEEE double
    String,       // bytes, no terminator
    Guid,         // interface identifier
    Object,       // a reference to an object of the server, returned to the client (out only)
    IntArray,     // 32-bit integers, 1-based in the kernel
    Int64Array,   // 64-bit integers (counts that may exceed 32 bits)
    DoubleArray,  // doubles, 1-based in the kernel
};

enum class Direction : std::uint8_t { In, InOut };

constexpr bool is_array(ArgType type) {
    return type == ArgType::IntArray || type == ArgType::Int64Array || type == ArgType::DoubleArray;
}

// Gives a length rule the values of the arguments that come before the array being measured
// (scalars by name, entries of integer arrays by name and 1-based index), and the entries of that
// array itself: a column order says by its first entry whether it is given (IQ(1) <= 0: only that
// entry is read).
class ArgumentValues {
public:
    virtual ~ArgumentValues() = default;
    // The value of the integer scalar `name`.
    virtual std::int64_t scalar(std::string_view name) const = 0;
    // Entry `index` (1-based) of the integer array `name`; nullopt when the array does not hold it.
    virtual std::optional<std::int64_t> entry(std::string_view name, std::int64_t index) const = 0;
};

// The number of entries an array argument has in a frame; never negative.
using LengthRule = std::int64_t (*)(const ArgumentValues&);

struct Parameter {
    std::string_view name;
    ArgType type;
    Direction direction;
    LengthRule length = nullptr;    // arrays only
    std::string_view lengthText{};  // the rule as the type library states it, e.g. "M+N when JOB = 2"
};

// Interfaces of the wire protocol, in the order of their index in a frame.
enum class InterfaceIndex : std::uint32_t {
    Unknown = 0,
    ClassFactory = 1,
    KelSparse = 2,
    WorkSpaceExt = 3,
    Engine = 4,
};
constexpr std::uint32_t kInterfaceCount = 5;

struct MethodDescription {
    InterfaceIndex interface;
    std::uint32_t slot;  // the method's slot in its interface, counted from 0 over the whole vtable
    std::string_view name;
    std::span<const Parameter> arguments;
};

struct InterfaceDescription {
    InterfaceIndex index;
    std::string_view name;
    std::string_view helpString;  // as the type library states it
    IID iid;
    std::span<const MethodDescription> methods;  // in slot order, the IUnknown slots included where remote
};

// Every interface of the protocol, in index order.
std::span<const InterfaceDescription> interfaces();

// The method in `slot` of `interface`; null when there is none.
const MethodDescription* find_method(InterfaceIndex interface, std::uint32_t slot);

// The interface whose identifier is `iid`; null when it is not one of the protocol's.
const InterfaceDescription* find_interface(const IID& iid);

// Slots of the remote methods, as they appear in frames: IUnknown's three, then each interface's
// own in the order of its list.
namespace slot {
constexpr std::uint32_t QueryInterface = 0;
constexpr std::uint32_t AddRef = 1;
constexpr std::uint32_t Release = 2;
constexpr std::uint32_t CreateInstance = 3;
constexpr std::uint32_t LockServer = 4;
#define KELSPARSE_SLOT(interface, name, arguments) name,
enum KelSparseSlot : std::uint32_t { KelSparseAfterUnknown = Release, KELSPARSE_IKELSPARSE_METHODS(KELSPARSE_SLOT) };
enum WorkSpaceExtSlot : std::uint32_t {
    WorkSpaceExtAfterUnknown = Release,
    KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(KELSPARSE_SLOT)
};
enum EngineSlot : std::uint32_t { EngineAfterUnknown = Release, KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_SLOT) };
#undef KELSPARSE_SLOT
}  // namespace slot

// The index of the solver's interfaces in frames.
template <class Interface>
constexpr InterfaceIndex interface_index = InterfaceIndex::Unknown;
template <>
inline constexpr InterfaceIndex interface_index<IKelSparse> = InterfaceIndex::KelSparse;
template <>
inline constexpr InterfaceIndex interface_index<IKelSparseWorkSpaceExt> = InterfaceIndex::WorkSpaceExt;
template <>
inline constexpr InterfaceIndex interface_index<IKelSparseEngine> = InterfaceIndex::Engine;

// Calls `method` of `object` with the arguments `source` gives in the order of the method's
// parameters, each as `source.as<P>(k)` for parameter k of type P.
template <class Interface, class... P, class Source>
HRESULT call_by_list(Interface* object, HRESULT (Interface::*method)(P...), Source& source) {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return (object->*method)(source.template as<P>(K)...);
    }
    (std::index_sequence_for<P...>{});
}

// The kinds of argument of a method list (kelsparse/method_lists.hpp).
enum class ArgumentKind : std::uint8_t { In, InOut, ArrayIn, ArrayInOut };

// The description of an argument of a method list, of the C++ type `T`: the wire type follows from
// the type and the kind.
template <class T>
constexpr Parameter describe(ArgumentKind kind, std::string_view name, LengthRule length = nullptr,
                             std::string_view lengthText = {}) {
    using Value = std::remove_cv_t<std::remove_pointer_t<T>>;
    const bool array = kind == ArgumentKind::ArrayIn || kind == ArgumentKind::ArrayInOut;
    const Direction direction =
        kind == ArgumentKind::In || kind == ArgumentKind::ArrayIn ? Direction::In : Direction::InOut;
    static_assert(std::is_same_v<Value, int> || std::is_same_v<Value, double> || std::is_same_v<Value, std::int64_t> ||
                      std::is_same_v<Value, std::string_view>,
                  "an argument of a method list is an int, a double, a 64-bit integer or a string");
    ArgType type = ArgType::String;
    if constexpr (std::is_same_v<Value, int>) type = array ? ArgType::IntArray : ArgType::Int;
    if constexpr (std::is_same_v<Value, double>) type = array ? ArgType::DoubleArray : ArgType::Double;
    if constexpr (std::is_same_v<Value, std::int64_t>) type = ArgType::Int64Array;
    return Parameter{name, type, direction, length, lengthText};
}

// The type library: the coclass and the published interfaces.
struct TypeLibraryDescription {
    std::string_view helpString;  // "KelSparseExe 38.0 Type Library"
    GUID libid;
    std::string_view majorVersion;  // "38"
    std::string_view minorVersion;  // "0"
    std::string_view coclassName;   // "CoKelSparse"
    std::string_view coclassHelp;   // "CoKelSparse Class"
    CLSID clsid;
    std::span<const InterfaceIndex> published;  // IKelSparse, IKelSparseWorkSpaceExt, IKelSparseEngine
};
const TypeLibraryDescription& type_library();

}  // namespace kelsparse::host
