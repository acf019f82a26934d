#include "protocol/interface_table.hpp"

#include <algorithm>
#include <array>

#include "kelsparse/engine.hpp"
#include "kelsparse/kernel.hpp"
#include "kelsparse/service.hpp"

namespace kelsparse::host {
namespace {

using enum ArgType;
using enum Direction;

constexpr std::int64_t kKs30InfoLength = 20;
constexpr std::int64_t kKs20InfoLength = 15;
constexpr std::int64_t kErrorLength = 3;

std::int64_t nonNegative(std::int64_t count) {
    return std::max<std::int64_t>(count, 0);
}

// Length rules. A rule reads scalars and arrays that come before the array it measures, and at
// most the first entry of that array.
std::int64_t ne(const ArgumentValues& v) {
    return nonNegative(v.scalar("NE"));
}
std::int64_t rows(const ArgumentValues& v) {
    return nonNegative(v.scalar("M"));
}
std::int64_t columns(const ArgumentValues& v) {
    return nonNegative(v.scalar("N"));
}
std::int64_t none(const ArgumentValues&) {
    return 0;
}
std::int64_t cntl(const ArgumentValues&) {
    return kCntlLength;
}
std::int64_t icntl(const ArgumentValues&) {
    return kIcntlLength;
}
std::int64_t rinfo(const ArgumentValues&) {
    return kRinfoLength;
}
std::int64_t ks30Info(const ArgumentValues&) {
    return kKs30InfoLength;
}
std::int64_t ks20Info(const ArgumentValues&) {
    return kKs20InfoLength;
}
std::int64_t error(const ArgumentValues&) {
    return kErrorLength;
}
std::int64_t engineInfo(const ArgumentValues&) {
    return kEngineInfoLength;
}
std::int64_t engineControls(const ArgumentValues&) {
    return kEngineControlLength;
}
std::int64_t engineStatistics(const ArgumentValues&) {
    return kEngineStatisticsLength;
}
std::int64_t engineRealStatistics(const ArgumentValues&) {
    return kEngineRealStatisticsLength;
}
// The right-hand sides of the engine's solve, one after another: N times NRHS entries.
std::int64_t rightHandSides(const ArgumentValues& v) {
    return columns(v) * nonNegative(v.scalar("NRHS"));
}
std::int64_t errorsPerRightHandSide(const ArgumentValues& v) {
    return kErrorLength * nonNegative(v.scalar("NRHS"));
}
std::int64_t ranksAsked(const ArgumentValues& v) {
    return nonNegative(v.scalar("NRANKS"));
}
std::int64_t minOrder(const ArgumentValues& v) {
    return nonNegative(std::min(v.scalar("M"), v.scalar("N")));
}
std::int64_t maxOrder(const ArgumentValues& v) {
    return nonNegative(std::max(v.scalar("M"), v.scalar("N")));
}
bool transposed(const ArgumentValues& v) {
    return (v.scalar("TRANS") & 1) != 0;  // the solves test the lowest bit only
}
// KEEP is read when the permutations are given (JOB = 2).
std::int64_t givenPermutations(const ArgumentValues& v) {
    return v.scalar("JOB") == 2 ? nonNegative(v.scalar("M") + v.scalar("N")) : 0;
}
// IW carries the changed columns when ICNTL(8) is not 0.
std::int64_t changedColumns(const ArgumentValues& v) {
    return v.entry("ICNTL", 8).value_or(0) != 0 ? columns(v) : 0;
}
// A column order whose first entry is 0 or less means none: only that entry is read.
std::int64_t columnOrder(const ArgumentValues& v) {
    const std::int64_t n = columns(v);
    if (n == 0) return 0;
    const std::optional<std::int64_t> first = v.entry("IQ", 1);
    return first.has_value() && *first <= 0 ? 1 : n;
}
// The block-triangular solve: d entries of the right-hand side, max(M, N) places for the solution
// (a transposed plain solve writes that many).
std::int64_t ks30RightHandSide(const ArgumentValues& v) {
    return transposed(v) ? columns(v) : rows(v);
}
// The sparse LU solve: B has M entries (N transposed); X has N places (max(M, N) transposed).
std::int64_t ks20RightHandSide(const ArgumentValues& v) {
    return transposed(v) ? columns(v) : rows(v);
}
std::int64_t ks20Solution(const ArgumentValues& v) {
    return transposed(v) ? maxOrder(v) : columns(v);
}

// IUnknown, remote form: QueryInterface hands the client a new reference; AddRef and Release
// count the references the client holds (Release takes how many it gives back).
constexpr std::array kQueryInterface{
    Parameter{"iid", Guid, In},
    Parameter{"object", Object, InOut},
};
constexpr std::array kAddRef = std::array<Parameter, 0>{};
constexpr std::array kRelease{
    Parameter{"count", Int, In},
};
#define KELSPARSE_UNKNOWN_METHODS(interface)                                               \
    MethodDescription{interface, slot::QueryInterface, "QueryInterface", kQueryInterface}, \
        MethodDescription{interface, slot::AddRef, "AddRef", kAddRef}, MethodDescription { \
        interface, slot::Release, "Release", kRelease                                      \
    }

constexpr std::array kUnknownMethods{KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::Unknown)};

// IClassFactory. An outer object cannot cross the process boundary: the call says whether one was given.
constexpr std::array kCreateInstance{
    Parameter{"outerGiven", Int, In},
    Parameter{"iid", Guid, In},
    Parameter{"object", Object, InOut},
};
constexpr std::array kLockServer{
    Parameter{"lock", Int, In},
};
constexpr std::array kClassFactoryMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::ClassFactory),
    MethodDescription{InterfaceIndex::ClassFactory, slot::CreateInstance, "CreateInstance", kCreateInstance},
    MethodDescription{InterfaceIndex::ClassFactory, slot::LockServer, "LockServer", kLockServer},
};

// The solver's interfaces, from their method lists: each method's arguments in
// k<Method>Arguments, then each interface's methods after IUnknown's.
#define KELSPARSE_DESCRIBE(arguments) KELSPARSE_SEQUENCE_END(KELSPARSE_DESCRIBE_FIRST arguments)
#define KELSPARSE_DESCRIBE_ONE(kind, type, name, ...) \
    describe<type>(ArgumentKind::kind, #name __VA_OPT__(, ) __VA_ARGS__)
#define KELSPARSE_DESCRIBE_FIRST(...) KELSPARSE_DESCRIBE_ONE(__VA_ARGS__) KELSPARSE_DESCRIBE_A
#define KELSPARSE_DESCRIBE_A(...) , KELSPARSE_DESCRIBE_ONE(__VA_ARGS__) KELSPARSE_DESCRIBE_B
#define KELSPARSE_DESCRIBE_B(...) , KELSPARSE_DESCRIBE_ONE(__VA_ARGS__) KELSPARSE_DESCRIBE_A
#define KELSPARSE_DESCRIBE_A_END
#define KELSPARSE_DESCRIBE_B_END
#define KELSPARSE_ARGUMENTS(interface, name, arguments) \
    constexpr std::array k##name##Arguments{KELSPARSE_DESCRIBE(arguments)};
#define KELSPARSE_METHOD(interface, name, arguments) \
    MethodDescription{interface_index<interface>, slot::name, #name, k##name##Arguments},

KELSPARSE_IKELSPARSE_METHODS(KELSPARSE_ARGUMENTS)
KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(KELSPARSE_ARGUMENTS)
KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_ARGUMENTS)

constexpr std::array kKelSparseMethods{KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::KelSparse),
                                       KELSPARSE_IKELSPARSE_METHODS(KELSPARSE_METHOD)};
constexpr std::array kWorkSpaceExtMethods{KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::WorkSpaceExt),
                                          KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS(KELSPARSE_METHOD)};
constexpr std::array kEngineMethods{KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::Engine),
                                    KELSPARSE_IKELSPARSEENGINE_METHODS(KELSPARSE_METHOD)};
#undef KELSPARSE_METHOD
#undef KELSPARSE_ARGUMENTS
#undef KELSPARSE_UNKNOWN_METHODS

const std::array kInterfaces{
    InterfaceDescription{InterfaceIndex::Unknown, "IUnknown", "", IID_IUnknown, kUnknownMethods},
    InterfaceDescription{InterfaceIndex::ClassFactory, "IClassFactory", "", IID_IClassFactory, kClassFactoryMethods},
    InterfaceDescription{InterfaceIndex::KelSparse, "IKelSparse", "IKelSparse Interface", IID_IKelSparse,
                         kKelSparseMethods},
    InterfaceDescription{InterfaceIndex::WorkSpaceExt, "IKelSparseWorkSpaceExt", "IKelSparseWorkSpaceExt Interface",
                         IID_IKelSparseWorkSpaceExt, kWorkSpaceExtMethods},
    InterfaceDescription{InterfaceIndex::Engine, "IKelSparseEngine", "IKelSparseEngine Interface", IID_IKelSparseEngine,
                         kEngineMethods},
};

constexpr std::array kPublished{InterfaceIndex::KelSparse, InterfaceIndex::WorkSpaceExt, InterfaceIndex::Engine};

const TypeLibraryDescription kTypeLibrary{
    .helpString = "KelSparseExe 38.0 Type Library",
    .libid = LIBID_KelSparseServer,
    .majorVersion = "38",
    .minorVersion = "0",
    .coclassName = "CoKelSparse",
    .coclassHelp = "CoKelSparse Class",
    .clsid = CLSID_CoKelSparse,
    .published = kPublished,
};

}  // namespace

std::span<const InterfaceDescription> interfaces() {
    return kInterfaces;
}

const MethodDescription* find_method(InterfaceIndex interface, std::uint32_t slotNumber) {
    const auto index = static_cast<std::uint32_t>(interface);
    if (index >= kInterfaces.size()) return nullptr;
    for (const MethodDescription& method : kInterfaces[index].methods) {
        if (method.slot == slotNumber) return &method;
    }
    return nullptr;
}

const InterfaceDescription* find_interface(const IID& iid) {
    for (const InterfaceDescription& described : kInterfaces) {
        if (described.iid == iid) return &described;
    }
    return nullptr;
}

const TypeLibraryDescription& type_library() {
    return kTypeLibrary;
}

}  // namespace kelsparse::host
