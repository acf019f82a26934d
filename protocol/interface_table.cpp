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

// IKelSparse.
constexpr std::array kSetConfig{
    Parameter{"workdir", String, In},
    Parameter{"oFrac", Double, In},
    Parameter{"ratio", Double, In},
    Parameter{"LA", Int, In},
};
constexpr std::array kKs30adx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"JOB", Int, In},
    Parameter{"LA", Int, In},
    Parameter{"A", DoubleArray, In, ne, "NE"},
    Parameter{"IRN", IntArray, In, ne, "NE"},
    Parameter{"JCN", IntArray, In, ne, "NE"},
    Parameter{"KEEP", IntArray, In, givenPermutations, "M+N when JOB = 2, else 0"},
    Parameter{"CNTL", DoubleArray, In, cntl, "10"},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"IW", IntArray, In, changedColumns, "N when ICNTL(8) is not 0, else 0"},
    Parameter{"INFO", IntArray, InOut, ks30Info, "20"},
    Parameter{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
constexpr std::array kKs30bdx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"JOB", Int, In},
    Parameter{"A", DoubleArray, In, ne, "NE"},
    Parameter{"CNTL", DoubleArray, In, cntl, "10"},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"INFO", IntArray, InOut, ks30Info, "20"},
    Parameter{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
constexpr std::array kKs30cdx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"TRANS", Int, In},
    Parameter{"JOB", Int, In},
    Parameter{"CNTL", DoubleArray, In, cntl, "10"},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"RHS", DoubleArray, In, ks30RightHandSide, "N when TRANS is odd, else M"},
    Parameter{"ERR", DoubleArray, InOut, error, "3"},
    Parameter{"INFO", IntArray, InOut, ks30Info, "20"},
    Parameter{"X", DoubleArray, InOut, maxOrder, "max(M, N)"},
};
constexpr std::array kKs21adx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"RANK", Int, InOut},
    Parameter{"ROWS", IntArray, InOut, rows, "M"},
    Parameter{"COLS", IntArray, InOut, columns, "N"},
};
constexpr std::array kKs20adx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"LA", Int, In},
    Parameter{"A", DoubleArray, In, ne, "NE"},
    Parameter{"IRN", IntArray, In, ne, "NE"},
    Parameter{"JCN", IntArray, In, none, "0 (not used)"},
    Parameter{"IQ", IntArray, InOut, columns, "N"},
    Parameter{"CNTL", DoubleArray, In, cntl, "10"},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"IP", IntArray, InOut, rows, "M"},
    Parameter{"NP", Int, InOut},
    Parameter{"IFIRST", IntArray, In, columns, "N"},
    Parameter{"INFO", IntArray, InOut, ks20Info, "15"},
    Parameter{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
constexpr std::array kKs20bdx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"JOB", Int, In},
    Parameter{"AA", DoubleArray, In, ne, "NE"},
    Parameter{"IRNA", IntArray, In, ne, "NE"},
    Parameter{"IPTRA", IntArray, In, columns, "N"},
    Parameter{"CNTL", DoubleArray, In, cntl, "10"},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"IP", IntArray, InOut, rows, "M"},
    Parameter{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    Parameter{"NP", Int, In},
    Parameter{"INFO", IntArray, InOut, ks20Info, "15"},
    Parameter{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
constexpr std::array kKs20cdx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"ICNTL", IntArray, In, icntl, "20"},
    Parameter{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    Parameter{"NP", Int, In},
    Parameter{"TRANS", Int, In},
    Parameter{"B", DoubleArray, In, ks20RightHandSide, "N when TRANS is odd, else M"},
    Parameter{"INFO", IntArray, InOut, ks20Info, "15"},
    Parameter{"X", DoubleArray, InOut, ks20Solution, "max(M, N) when TRANS is odd, else N"},
};
constexpr std::array kKs20Pivx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NP", Int, In},
    Parameter{"NZPVT", Int, InOut},
    Parameter{"PIVOTS", DoubleArray, InOut, minOrder, "min(M, N)"},
};
constexpr std::array kKs21bdx{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    Parameter{"NP", Int, In},
    Parameter{"RANK", Int, InOut},
    Parameter{"ROWS", IntArray, InOut, rows, "M"},
    Parameter{"COLS", IntArray, InOut, columns, "N"},
};
constexpr std::array kKelSparseMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::KelSparse),
    MethodDescription{InterfaceIndex::KelSparse, slot::SetConfig, "SetConfig", kSetConfig},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS30ADX, "KS30ADX", kKs30adx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS30BDX, "KS30BDX", kKs30bdx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS30CDX, "KS30CDX", kKs30cdx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS21ADX, "KS21ADX", kKs21adx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS20ADX, "KS20ADX", kKs20adx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS20BDX, "KS20BDX", kKs20bdx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS20CDX, "KS20CDX", kKs20cdx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS20_PIVX, "KS20_PIVX", kKs20Pivx},
    MethodDescription{InterfaceIndex::KelSparse, slot::KS21BDX, "KS21BDX", kKs21bdx},
};

// IKelSparseWorkSpaceExt.
constexpr std::array kSetWorkSpace{
    Parameter{"flag", Int, In},
    Parameter{"count", Int, In},
    Parameter{"limit", Int, In},
    Parameter{"factor", Double, In},
};
constexpr std::array kGetWorkSpace{
    Parameter{"flag", Int, InOut},
    Parameter{"count", Int, InOut},
    Parameter{"limit", Int, InOut},
    Parameter{"factor", Double, InOut},
};
constexpr std::array kWorkSpaceExtMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::WorkSpaceExt),
    MethodDescription{InterfaceIndex::WorkSpaceExt, slot::SetWorkSpace, "SetWorkSpace", kSetWorkSpace},
    MethodDescription{InterfaceIndex::WorkSpaceExt, slot::GetWorkSpace, "GetWorkSpace", kGetWorkSpace},
};

// IKelSparseEngine.
constexpr std::array kSelectEngine{
    Parameter{"KIND", Int, In},
    Parameter{"RANKS", Int, In},
    Parameter{"HOSTS", String, In},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineAnalyse{
    Parameter{"M", Int, In},
    Parameter{"N", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"A", DoubleArray, In, ne, "NE"},
    Parameter{"IRN", IntArray, In, ne, "NE"},
    Parameter{"JCN", IntArray, In, ne, "NE"},
    Parameter{"ECNTL", IntArray, In, engineControls, "10"},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineFactorize{
    Parameter{"JOB", Int, In},
    Parameter{"NE", Int, In},
    Parameter{"A", DoubleArray, In, ne, "NE"},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineSolve{
    Parameter{"N", Int, In},
    Parameter{"TRANS", Int, In},
    Parameter{"NRHS", Int, In},
    Parameter{"JOB", Int, In},
    Parameter{"RHS", DoubleArray, In, rightHandSides, "N*NRHS"},
    Parameter{"X", DoubleArray, InOut, rightHandSides, "N*NRHS"},
    Parameter{"ERR", DoubleArray, InOut, errorsPerRightHandSide, "3*NRHS"},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineRank{
    Parameter{"N", Int, In},
    Parameter{"RANK", Int, InOut},
    Parameter{"NULLS", IntArray, InOut, columns, "N"},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineStatistics{
    Parameter{"NRANKS", Int, In},
    Parameter{"ESTAT", Int64Array, InOut, engineStatistics, "16"},
    Parameter{"RSTAT", DoubleArray, InOut, engineRealStatistics, "4"},
    Parameter{"MEMORY", Int64Array, InOut, ranksAsked, "NRANKS"},
    Parameter{"EINFO", IntArray, InOut, engineInfo, "10"},
};
constexpr std::array kEngineMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::Engine),
    MethodDescription{InterfaceIndex::Engine, slot::SelectEngine, "SelectEngine", kSelectEngine},
    MethodDescription{InterfaceIndex::Engine, slot::EngineAnalyse, "EngineAnalyse", kEngineAnalyse},
    MethodDescription{InterfaceIndex::Engine, slot::EngineFactorize, "EngineFactorize", kEngineFactorize},
    MethodDescription{InterfaceIndex::Engine, slot::EngineSolve, "EngineSolve", kEngineSolve},
    MethodDescription{InterfaceIndex::Engine, slot::EngineRank, "EngineRank", kEngineRank},
    MethodDescription{InterfaceIndex::Engine, slot::EngineStatistics, "EngineStatistics", kEngineStatistics},
};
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
