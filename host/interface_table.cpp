/*
 * Describes each remote interface as constant data: its methods by slot number, and for each
 * method its arguments in the order they are taken, each with a type, a direction and, for arrays,
 * a length rule plus the text that states that rule. A length rule gets the arguments already
 * decoded for the call and returns how many entries its array holds. find_method picks a method by
 * interface index and slot, find_interface maps an IID to its interface, and type_library names
 * the interfaces that are published. find_method reaches an interface by position, so kInterfaces
 * must list them in the numeric order of InterfaceIndex.
 */
#include "host/interface_table.hpp"

#include <algorithm>
#include <array>

#include "kelsparse/kernel.hpp"
#include "kelsparse/service.hpp"

namespace kelsparse::host {
namespace {

using enum ArgType;
using enum Direction;

// Fixed lengths of INFO for the KS30 methods and the KS20 methods, and of ERR; the texts "20",
// "15" and "3" in the specs below state the same numbers.
constexpr std::int64_t kKs30InfoLength = 20;
constexpr std::int64_t kKs20InfoLength = 15;
constexpr std::int64_t kErrorLength = 3;

// A negative count sent by the client gives an empty array rather than a negative length: NE = -5
// gives 0.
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
// M = 3, N = 5 gives 3; when either one is negative the minimum is negative and the result is 0.
std::int64_t minOrder(const ArgumentValues& v) {
    return nonNegative(std::min(v.scalar("M"), v.scalar("N")));
}
// M = -1, N = 4 gives 4, so one negative order does not empty the array.
std::int64_t maxOrder(const ArgumentValues& v) {
    return nonNegative(std::max(v.scalar("M"), v.scalar("N")));
}
bool transposed(const ArgumentValues& v) {
    // TRANS = 3 counts as transposed and TRANS = 2 does not.
    return (v.scalar("TRANS") & 1) != 0;  // the solves test the lowest bit only
}
// KEEP is read when the permutations are given (JOB = 2).
std::int64_t givenPermutations(const ArgumentValues& v) {
    // JOB = 2, M = 3, N = 4 gives 7; any other JOB gives 0, and a negative sum gives 0.
    return v.scalar("JOB") == 2 ? nonNegative(v.scalar("M") + v.scalar("N")) : 0;
}
// IW carries the changed columns when ICNTL(8) is not 0.
std::int64_t changedColumns(const ArgumentValues& v) {
    // When ICNTL(8) cannot be read, value_or(0) treats it as 0 and IW is empty.
    return v.entry("ICNTL", 8).value_or(0) != 0 ? columns(v) : 0;
}
// A column order whose first entry is 0 or less means none: only that entry is read.
std::int64_t columnOrder(const ArgumentValues& v) {
    // N = 0 gives an empty IQ without reading it.
    const std::int64_t n = columns(v);
    if (n == 0) return 0;
    const std::optional<std::int64_t> first = v.entry("IQ", 1);
    // With N = 5, IQ(1) = 0 gives 1 and IQ(1) = 2 gives 5; when the first entry cannot be read,
    // the full N is taken.
    return first.has_value() && *first <= 0 ? 1 : n;
}
// The block-triangular solve: d entries of the right-hand side, max(M, N) places for the solution
// (a transposed plain solve writes that many).
std::int64_t ks30RightHandSide(const ArgumentValues& v) {
    // M = 4, N = 6 gives 6 entries when TRANS is odd and 4 otherwise.
    return transposed(v) ? columns(v) : rows(v);
}
// The sparse LU solve: B has M entries (N transposed); X has N places (max(M, N) transposed).
std::int64_t ks20RightHandSide(const ArgumentValues& v) {
    return transposed(v) ? columns(v) : rows(v);
}
// M = 6, N = 4 gives 6 when transposed and 4 otherwise.
std::int64_t ks20Solution(const ArgumentValues& v) {
    return transposed(v) ? maxOrder(v) : columns(v);
}

// IUnknown, remote form: QueryInterface hands the client a new reference; AddRef and Release
// count the references the client holds (Release takes how many it gives back).
constexpr std::array kQueryInterface{
    ArgumentSpec{"iid", Guid, In},
    ArgumentSpec{"object", Object, InOut},
};
// AddRef carries no arguments.
constexpr std::array kAddRef = std::array<ArgumentSpec, 0>{};
constexpr std::array kRelease{
    ArgumentSpec{"count", Int, In},
};
// Puts the three IUnknown methods at their slots in front of each interface's own methods.
#define KELSPARSE_UNKNOWN_METHODS(interface)                                        \
    MethodSpec{interface, slot::QueryInterface, "QueryInterface", kQueryInterface}, \
        MethodSpec{interface, slot::AddRef, "AddRef", kAddRef}, MethodSpec {        \
        interface, slot::Release, "Release", kRelease                               \
    }

// The bare IUnknown interface offers just QueryInterface, AddRef and Release.
constexpr std::array kUnknownMethods{KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::Unknown)};

// IClassFactory. An outer object cannot cross the process boundary: the call says whether one was given.
constexpr std::array kCreateInstance{
    ArgumentSpec{"outerGiven", Int, In},
    ArgumentSpec{"iid", Guid, In},
    ArgumentSpec{"object", Object, InOut},
};
// LockServer takes a single Int.
constexpr std::array kLockServer{
    ArgumentSpec{"lock", Int, In},
};
// Slots not listed here have no MethodSpec, so find_method returns nullptr for them.
constexpr std::array kClassFactoryMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::ClassFactory),
    MethodSpec{InterfaceIndex::ClassFactory, slot::CreateInstance, "CreateInstance", kCreateInstance},
    MethodSpec{InterfaceIndex::ClassFactory, slot::LockServer, "LockServer", kLockServer},
};

// IKelSparse.
constexpr std::array kSetConfig{
    ArgumentSpec{"workdir", String, In},
    ArgumentSpec{"oFrac", Double, In},
    ArgumentSpec{"ratio", Double, In},
    ArgumentSpec{"LA", Int, In},
};
// Each array follows the scalars its rule reads: A, IRN and JCN after NE, KEEP after JOB, M and N,
// and IW after ICNTL, whose eighth entry decides its length.
constexpr std::array kKs30adx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"NE", Int, In},
    ArgumentSpec{"JOB", Int, In},
    ArgumentSpec{"LA", Int, In},
    ArgumentSpec{"A", DoubleArray, In, ne, "NE"},
    ArgumentSpec{"IRN", IntArray, In, ne, "NE"},
    ArgumentSpec{"JCN", IntArray, In, ne, "NE"},
    ArgumentSpec{"KEEP", IntArray, In, givenPermutations, "M+N when JOB = 2, else 0"},
    ArgumentSpec{"CNTL", DoubleArray, In, cntl, "10"},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"IW", IntArray, In, changedColumns, "N when ICNTL(8) is not 0, else 0"},
    ArgumentSpec{"INFO", IntArray, InOut, ks30Info, "20"},
    ArgumentSpec{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
// KS30BDX sends only the new values A, without IRN, JCN or LA.
constexpr std::array kKs30bdx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"NE", Int, In},
    ArgumentSpec{"JOB", Int, In},
    ArgumentSpec{"A", DoubleArray, In, ne, "NE"},
    ArgumentSpec{"CNTL", DoubleArray, In, cntl, "10"},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"INFO", IntArray, InOut, ks30Info, "20"},
    ArgumentSpec{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
// RHS follows TRANS because its length depends on TRANS's lowest bit; X always has max(M, N)
// places.
constexpr std::array kKs30cdx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"TRANS", Int, In},
    ArgumentSpec{"JOB", Int, In},
    ArgumentSpec{"CNTL", DoubleArray, In, cntl, "10"},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"RHS", DoubleArray, In, ks30RightHandSide, "N when TRANS is odd, else M"},
    ArgumentSpec{"ERR", DoubleArray, InOut, error, "3"},
    ArgumentSpec{"INFO", IntArray, InOut, ks30Info, "20"},
    ArgumentSpec{"X", DoubleArray, InOut, maxOrder, "max(M, N)"},
};
// ROWS and COLS travel both ways, with M and N entries.
constexpr std::array kKs21adx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"RANK", Int, InOut},
    ArgumentSpec{"ROWS", IntArray, InOut, rows, "M"},
    ArgumentSpec{"COLS", IntArray, InOut, columns, "N"},
};
// JCN is declared but its rule always gives 0, so it carries no entries; IFIRST travels in only,
// with N entries.
constexpr std::array kKs20adx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"NE", Int, In},
    ArgumentSpec{"LA", Int, In},
    ArgumentSpec{"A", DoubleArray, In, ne, "NE"},
    ArgumentSpec{"IRN", IntArray, In, ne, "NE"},
    ArgumentSpec{"JCN", IntArray, In, none, "0 (not used)"},
    ArgumentSpec{"IQ", IntArray, InOut, columns, "N"},
    ArgumentSpec{"CNTL", DoubleArray, In, cntl, "10"},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"IP", IntArray, InOut, rows, "M"},
    ArgumentSpec{"NP", Int, InOut},
    ArgumentSpec{"IFIRST", IntArray, In, columns, "N"},
    ArgumentSpec{"INFO", IntArray, InOut, ks20Info, "15"},
    ArgumentSpec{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
// IQ's length reads IQ's own first entry, the one entry a rule may read of the array it measures.
constexpr std::array kKs20bdx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"NE", Int, In},
    ArgumentSpec{"JOB", Int, In},
    ArgumentSpec{"AA", DoubleArray, In, ne, "NE"},
    ArgumentSpec{"IRNA", IntArray, In, ne, "NE"},
    ArgumentSpec{"IPTRA", IntArray, In, columns, "N"},
    ArgumentSpec{"CNTL", DoubleArray, In, cntl, "10"},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"IP", IntArray, InOut, rows, "M"},
    ArgumentSpec{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    ArgumentSpec{"NP", Int, In},
    ArgumentSpec{"INFO", IntArray, InOut, ks20Info, "15"},
    ArgumentSpec{"RINFO", DoubleArray, InOut, rinfo, "10"},
};
// B's length depends on TRANS, which comes before it, and X's on TRANS, M and N.
constexpr std::array kKs20cdx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"ICNTL", IntArray, In, icntl, "20"},
    ArgumentSpec{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    ArgumentSpec{"NP", Int, In},
    ArgumentSpec{"TRANS", Int, In},
    ArgumentSpec{"B", DoubleArray, In, ks20RightHandSide, "N when TRANS is odd, else M"},
    ArgumentSpec{"INFO", IntArray, InOut, ks20Info, "15"},
    ArgumentSpec{"X", DoubleArray, InOut, ks20Solution, "max(M, N) when TRANS is odd, else N"},
};
// PIVOTS has min(M, N) entries, 0 when either order is negative.
constexpr std::array kKs20Pivx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"NP", Int, In},
    ArgumentSpec{"NZPVT", Int, InOut},
    ArgumentSpec{"PIVOTS", DoubleArray, InOut, minOrder, "min(M, N)"},
};
// IQ here follows the same one-or-N rule as in KS20BDX and KS20CDX.
constexpr std::array kKs21bdx{
    ArgumentSpec{"M", Int, In},
    ArgumentSpec{"N", Int, In},
    ArgumentSpec{"IQ", IntArray, In, columnOrder, "N, or 1 when IQ(1) <= 0"},
    ArgumentSpec{"NP", Int, In},
    ArgumentSpec{"RANK", Int, InOut},
    ArgumentSpec{"ROWS", IntArray, InOut, rows, "M"},
    ArgumentSpec{"COLS", IntArray, InOut, columns, "N"},
};
// Slots not listed, including those between SetConfig and the solver methods, are unknown to
// find_method.
constexpr std::array kKelSparseMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::KelSparse),
    MethodSpec{InterfaceIndex::KelSparse, slot::SetConfig, "SetConfig", kSetConfig},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS30ADX, "KS30ADX", kKs30adx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS30BDX, "KS30BDX", kKs30bdx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS30CDX, "KS30CDX", kKs30cdx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS21ADX, "KS21ADX", kKs21adx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS20ADX, "KS20ADX", kKs20adx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS20BDX, "KS20BDX", kKs20bdx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS20CDX, "KS20CDX", kKs20cdx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS20_PIVX, "KS20_PIVX", kKs20Pivx},
    MethodSpec{InterfaceIndex::KelSparse, slot::KS21BDX, "KS21BDX", kKs21bdx},
};

// IKelSparseWorkSpaceExt.
constexpr std::array kSetWorkSpace{
    ArgumentSpec{"flag", Int, In},
    ArgumentSpec{"count", Int, In},
    ArgumentSpec{"limit", Int, In},
    ArgumentSpec{"factor", Double, In},
};
// GetWorkSpace sends the same four values as SetWorkSpace but InOut, so the reply carries them
// back.
constexpr std::array kGetWorkSpace{
    ArgumentSpec{"flag", Int, InOut},
    ArgumentSpec{"count", Int, InOut},
    ArgumentSpec{"limit", Int, InOut},
    ArgumentSpec{"factor", Double, InOut},
};
// The work-space extension has two methods of its own beyond IUnknown.
constexpr std::array kWorkSpaceExtMethods{
    KELSPARSE_UNKNOWN_METHODS(InterfaceIndex::WorkSpaceExt),
    MethodSpec{InterfaceIndex::WorkSpaceExt, slot::SetWorkSpace, "SetWorkSpace", kSetWorkSpace},
    MethodSpec{InterfaceIndex::WorkSpaceExt, slot::GetWorkSpace, "GetWorkSpace", kGetWorkSpace},
};
#undef KELSPARSE_UNKNOWN_METHODS

// find_method reads this array by the numeric value of InterfaceIndex, so moving an entry sends
// calls to the wrong method table.
const std::array kInterfaces{
    InterfaceSpec{InterfaceIndex::Unknown, "IUnknown", "", IID_IUnknown, kUnknownMethods},
    InterfaceSpec{InterfaceIndex::ClassFactory, "IClassFactory", "", IID_IClassFactory, kClassFactoryMethods},
    InterfaceSpec{InterfaceIndex::KelSparse, "IKelSparse", "IKelSparse Interface", IID_IKelSparse, kKelSparseMethods},
    InterfaceSpec{InterfaceIndex::WorkSpaceExt, "IKelSparseWorkSpaceExt", "IKelSparseWorkSpaceExt Interface",
                  IID_IKelSparseWorkSpaceExt, kWorkSpaceExtMethods},
};

// IUnknown and IClassFactory are left out of the type library; only the two service interfaces are
// published.
constexpr std::array kPublished{InterfaceIndex::KelSparse, InterfaceIndex::WorkSpaceExt};

const TypeLibrarySpec kTypeLibrary{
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

// The span views a static table and stays valid for the whole run.
std::span<const InterfaceSpec> interfaces() {
    return kInterfaces;
}

// Walks the methods of one interface and returns the first whose slot matches, or nullptr.
const MethodSpec* find_method(InterfaceIndex interface, std::uint32_t slotNumber) {
    const auto index = static_cast<std::uint32_t>(interface);
    // An interface number from the wire beyond the table is refused here instead of indexing past
    // kInterfaces.
    if (index >= kInterfaces.size()) return nullptr;
    for (const MethodSpec& method : kInterfaces[index].methods) {
        if (method.slot == slotNumber) return &method;
    }
    return nullptr;
}

// Linear compare over the four interfaces; an unknown IID gives nullptr.
const InterfaceSpec* find_interface(const IID& iid) {
    for (const InterfaceSpec& spec : kInterfaces) {
        if (spec.iid == iid) return &spec;
    }
    return nullptr;
}

// The returned reference is to static data shared by every caller.
const TypeLibrarySpec& type_library() {
    return kTypeLibrary;
}

}  // namespace kelsparse::host
