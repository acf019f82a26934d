// The block-triangular path through a service object behind IKelSparse, called as a client would:
// SetConfig, KS30ADX with LA = 6 NE, KS30BDX with JOB 1, KS30BDX with JOB 2 on the changed values,
// KS30CDX with JOB 1; the controls of the bare adapter (bench/lib/ks30_solver.cpp). The same calls
// drive an object in this process and one in a server process activated through the runtime.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bench/lib/measure.hpp"
#include "bench/lib/solver.hpp"
#include "kelsparse/service.hpp"

namespace kelsparse::bench {

// One reference to an object; its deleter gives the reference back (and, for a server, ends the
// process that held the object).
using ObjectHandle = std::unique_ptr<IKelSparse, std::function<void(IKelSparse*)>>;

// A CCoKelSparse in this process.
ObjectHandle make_in_process_object();

// Where the adapter keeps the values, right-hand sides and solution it passes: in the problem's own
// arrays, or in copies made before the phases in memory from KelSparseSharedAlloc (a server then
// uses them where they lie; the solution is copied out into the caller's vector after each solve).
enum class ArrayPlace { Own, Shared };

// The solver `name` on `object`, configured with `workdir` (where the object writes its log).
// The object keeps its factors to itself: factor_entries() is 0 (see adopt_factor_entries).
std::unique_ptr<Solver> make_object_solver(const std::string& name, ObjectHandle object, const std::string& workdir,
                                           ArrayPlace arrays = ArrayPlace::Own);

// A result code of a call in hexadecimal, with its message text.
std::string result_text(HRESULT result);

// An object's row takes the factor count of the bare path's row: the same calls make the same factors.
void adopt_factor_entries(Row& objectRow, const Row& bareRow);

}  // namespace kelsparse::bench
