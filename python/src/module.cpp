// kelsparse._core: the binding of SolverCore. The Python package (kelsparse/__init__.py and
// kelsparse/_solver.py) builds the SciPy-like interface on it; this layer only converts arrays,
// releases the interpreter lock around every solver call and turns a server that cannot be reached
// into ServerUnavailableError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "kelsparse/engine.hpp"
#include "python/src/solver_core.hpp"
#include "tools/lib/frontend/engine_choice.hpp"
#include "tools/lib/frontend/engine_status.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/svg_picture.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/problem_size.hpp"
#include "tools/lib/solution_check.hpp"

namespace py = pybind11;
using kelsparse::command::PhaseResult;
using kelsparse::python::SolverCore;

namespace {

// Empty tag type: py::exception needs a C++ type to create the Python class. The translator below
// raises that class through its handle rather than by throwing this type.
struct ServerUnavailable {};  // the Python class's C++ name; never thrown

using IntArray = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A call's outcome, the same for both engines: "phase", "method", "job", "status" (INFO(1) or
// EINFO(1)), "status_name", "status_text", "failed", "rank_deficient", "rank" (-1: not known) and
// "figures" (JSON text: what the engine reports of the call; "{}" where nobody reads them).
py::dict phase_result(const PhaseResult& result, bool withFigures = true) {
    py::dict out;
    out["phase"] = result.phase;
    out["method"] = result.method;
    out["job"] = result.job;
    out["status"] = result.status;
    out["status_name"] = result.statusName;
    out["status_text"] = result.statusText;
    out["failed"] = result.failed;
    out["rank_deficient"] = result.rankDeficient;
    out["rank"] = result.rank;
    // The figures are serialised with dump() into one JSON string, not turned into a Python dict.
    // solve passes withFigures=false, so its dict always carries "{}".
    out["figures"] = withFigures ? result.figures.dump() : std::string("{}");
    return out;
}

// RealArray's c_style and forcecast make pybind11 hand over a C-ordered float64 buffer whatever
// dtype or layout Python passed. The pointer therefore runs over size() doubles in order, and a
// 2-D array arrives flattened row by row.
std::vector<double> to_vector(const RealArray& values) {
    const double* data = values.data();
    return std::vector<double>(data, data + values.size());
}

// New values of the analysed matrix, one for each of its entries, as a factorization takes them.
std::vector<double> matrix_values(const SolverCore& core, const RealArray& values) {
    // Values are matched to the entries the core was built with, in the same order. A matrix made
    // from 5 coordinate entries accepts exactly 5 values, and any other length raises ValueError
    // before the solver is called.
    if (values.size() != core.entries()) {
        throw py::value_error("values must have one entry for each of the " + std::to_string(core.entries()) +
                              " entries of the matrix");
    }
    return to_vector(values);
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& values) {
    // With no base object given, pybind11 copies the data into a new array that owns it, so the
    // vector may go out of scope once this returns.
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

std::unique_ptr<SolverCore> make_core(int m, int n, const IntArray& rows, const IntArray& columns,
                                      const RealArray& values, bool server, double timeLimit,
                                      const std::string& workdir, double pivotThreshold, double zeroTolerance,
                                      const std::string& engine, int ranks, const std::string& hosts,
                                      double startLimit, const std::string& interface, std::int64_t repeats) {
    // Only the three lengths are compared here. For example, rows and columns of 4 entries with
    // values of 3 raise ValueError before any solver object exists.
    if (rows.size() != values.size() || columns.size() != values.size()) {
        throw py::value_error("rows, columns and values must have the same length");
    }
    kelsparse::tools::CoordinateMatrix matrix;
    matrix.m = m;
    matrix.n = n;
    // 0-based positions, as SciPy keeps them, made 1-based here in one pass instead of two copies in
    // Python.
    const auto oneBased = [](const IntArray& zeroBased, std::vector<int>& out) {
        const std::int32_t* in = zeroBased.data();
        out.resize(static_cast<std::size_t>(zeroBased.size()));
        // Each int32 index is widened to int and shifted: SciPy row 0 becomes 1, row 41 becomes
        // 42.
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = in[k] + 1;
    };
    oneBased(rows, matrix.rows);
    oneBased(columns, matrix.cols);
    matrix.values = to_vector(values);
    // The interpreter lock is released only after every numpy buffer has been read, because the
    // constructor may start or contact a server and take long. The returned unique_ptr becomes the
    // holder pybind11 keeps for the Python object.
    py::gil_scoped_release released;
    return std::make_unique<SolverCore>(std::move(matrix), server, timeLimit, workdir, pivotThreshold, zeroTolerance,
                                        kelsparse::command::EngineRequest{engine, ranks, hosts, startLimit, interface,
                                                                          repeats});
}

}  // namespace

// The module name must match the extension file's name for Python to import it as kelsparse._core.
PYBIND11_MODULE(_core, module) {
    module.doc() = "KelSparse solver core (use the kelsparse package)";
    // A server that cannot be started or went away; the other errors of the shared command code
    // (a picture that cannot be written, a factorization in this process that failed) are
    // RuntimeError.
    static py::handle serverUnavailable =
        py::exception<ServerUnavailable>(module, "ServerUnavailableError", PyExc_RuntimeError).release();
    // register_exception_translator takes a plain function pointer, so the lambda cannot capture
    // and reaches the class through the static handle. Only CommandError is caught; any other
    // exception leaves the lambda and goes on to pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // A null exception_ptr means nothing to translate, so the translator returns without
            // setting an error.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const kelsparse::command::CommandError& error) {
            using kelsparse::command::ErrorKind;
            // ServerUnavailableError derives from RuntimeError, so Python code catching
            // RuntimeError also catches an unreachable server.
            const bool unreachable = error.kind == ErrorKind::ServerUnavailable;
            // Usage and BadInput both become ValueError; every other kind falls through to
            // RuntimeError.
            const bool refused = error.kind == ErrorKind::Usage || error.kind == ErrorKind::BadInput;
            PyErr_SetString(unreachable ? serverUnavailable.ptr()
                            : refused   ? PyExc_ValueError
                                        : PyExc_RuntimeError,
                            error.what());
        }
    });

    module.def(
        "size_refusal",
        [](std::int64_t m, std::int64_t n, std::int64_t entries) {
            static const std::uint64_t memory = kelsparse::tools::physical_memory_bytes();  // read once
            // The arguments are int64 so that sizes beyond the int range still reach the check
            // instead of failing argument conversion.
            return kelsparse::tools::size_refusal(kelsparse::tools::ProblemSize{m, n, entries}, memory);
        },
        "Why a matrix of this size cannot be solved on this machine, or \"\" when it can");
    module.def(
        "default_workdir",
        [] {
            std::string note;
            // default_workdir fills note as an out-parameter; it becomes the second item of the
            // returned tuple.
            std::string directory = kelsparse::command::default_workdir(note);
            return py::make_tuple(directory, note);
        },
        "(directory, note): where a server keeps its log by default; note says why it fell back");
    module.def(
        "engine_status_text",
        [](const std::array<int, kelsparse::kEngineInfoLength>& einfo, const std::string& hosts) {
            return kelsparse::command::engine_status_text(einfo.data(), hosts);
        },
        py::arg("einfo"), py::arg("hosts") = "",
        "EINFO(1..10) of the distributed engine in words (hosts: the job's hosts file, for the host's name)");
    module.def(
        "engine_choice",
        [](int n, const IntArray& starts, const IntArray& indices, double startSeconds, std::int64_t repeats) {
            // n is checked first so that n + 1 cannot be negative; for n = 3, starts needs exactly
            // 4 entries.
            if (n < 0 || starts.size() != static_cast<py::ssize_t>(n) + 1) {
                throw py::value_error("starts must have n + 1 entries");
            }
            const std::int32_t* start = starts.data();
            // starts [0, 2, 3, 5] passes with 5 or more indices. The coordinate arrays are sized
            // by start[n], so indices past it are not read.
            if (start[0] != 0 || start[n] > indices.size()) {
                throw py::value_error("starts must run from 0 to at most the number of indices");
            }
            std::vector<int> irn(static_cast<std::size_t>(start[n])), jcn(irn.size());
            for (int j = 0; j < n; ++j) {
                // Each line's range is checked just before that line is read, so a decrease raises
                // ValueError at the first line where it occurs.
                if (start[j + 1] < start[j]) throw py::value_error("starts must not decrease");
                for (std::int32_t k = start[j]; k < start[j + 1]; ++k) {
                    // Each stored index becomes a 1-based row and its line j + 1 the column. For
                    // example, starts [0, 2, 3] with indices [0, 1, 1] give (1,1), (2,1) and
                    // (2,2).
                    irn[static_cast<std::size_t>(k)] = indices.data()[k] + 1;
                    jcn[static_cast<std::size_t>(k)] = j + 1;
                }
            }
            kelsparse::command::EngineChoice choice;
            {
                // Only choose_engine runs without the interpreter lock; every numpy read and every
                // Python object is handled outside this block.
                py::gil_scoped_release released;
                choice = kelsparse::command::choose_engine(n, n, static_cast<int>(irn.size()), irn.data(), jcn.data(),
                                                           startSeconds, repeats);
            }
            // Any kind other than kEngineMumps is reported as "native".
            return py::make_tuple(choice.kind == kelsparse::kEngineMumps ? "mumps" : "native", choice.reason);
        },
        py::arg("n"), py::arg("starts"), py::arg("indices"), py::arg("start_seconds"), py::arg("repeats") = 0,
        "(engine, reason): the engine auto chooses for the square pattern of order n by lines (CSC's indptr "
        "and indices, or CSR's: the rule reads the same facts of A and its transpose), weighing start_seconds "
        "of starting the distributed engine and the repeats (refactorization and solve) after the first solve");
    module.def(
        "generated",
        [](const std::string& kind, int size) {
            kelsparse::tools::CoordinateMatrix a;
            if (kind == "2d") {
                a = kelsparse::tools::convection_diffusion_2d(size);
            } else if (kind == "3d") {
                a = kelsparse::tools::convection_diffusion_3d(size);
            } else if (kind == "circuit") {
                a = kelsparse::tools::circuit_like(size);
            } else {
                throw py::value_error("kind must be 2d, 3d or circuit, not '" + kind + "'");
            }
            // The generators return 1-based coordinates; these are shifted to 0-based so the
            // result feeds straight back into SolverCore, which adds 1 again.
            for (int& row : a.rows) --row;
            for (int& column : a.cols) --column;
            return py::make_tuple(a.m, a.n, to_array(a.rows), to_array(a.cols), to_array(a.values));
        },
        py::arg("kind"), py::arg("size"),
        "(m, n, rows, columns, values), 0-based: the matrix `kelsparse solve --generate KIND SIZE` solves");
    module.attr("ENGINE_START_SECONDS") = kelsparse::command::kEngineStartSeconds;
    module.attr("NO_SOLUTION_BACKWARD_ERROR") = kelsparse::tools::kNoSolutionBackwardError;
    // The statuses EINFO(1) of the distributed engine and the details of EINFO(3), by name.
    const std::pair<const char*, int> engineConstants[] = {
        {"ENGINE_RANK_DEFICIENT", kelsparse::kEngineRankDeficient},
        {"ENGINE_BAD_ARGUMENT", kelsparse::kEngineBadArgument},
        {"ENGINE_NO_ANALYSIS", kelsparse::kEngineNoAnalysis},
        {"ENGINE_UNAVAILABLE", kelsparse::kEngineUnavailable},
        {"ENGINE_START_FAILED", kelsparse::kEngineStartFailed},
        {"ENGINE_JOB_LOST", kelsparse::kEngineJobLost},
        {"ENGINE_FAILED", kelsparse::kEngineFailed},
        {"ENGINE_HOST_UNREACHABLE", kelsparse::kEngineHostUnreachable},
        {"ENGINE_TIMED_OUT", kelsparse::kEngineTimedOut},
        {"ENGINE_COMMUNICATION_FAILED", kelsparse::kEngineCommunicationFailed},
        {"ENGINE_SINGULAR", kelsparse::kEngineSingular},
        {"ENGINE_OUT_OF_MEMORY", kelsparse::kEngineOutOfMemory},
        {"START_NO_WORKER_PROGRAM", kelsparse::kStartNoWorkerProgram},
        {"START_ROOT_REFUSED", kelsparse::kStartRootRefused},
        {"START_MPI_FAILED", kelsparse::kStartMpiFailed},
        {"START_HOSTS_UNREADABLE", kelsparse::kStartHostsUnreadable},
        {"STEP_START", kelsparse::kStepStart},
        {"STEP_CALL", kelsparse::kStepCall},
        {"STEP_END", kelsparse::kStepEnd},
    };
    // Each pair becomes a module attribute of that name holding the int value.
    for (const auto& [name, value] : engineConstants) module.attr(name) = value;
    module.attr("ENGINE_DEFAULT_START_SECONDS") = kelsparse::kEngineDefaultStartSeconds;
    module.attr("ENGINE_MOST_RANKS") = kelsparse::kEngineMostRanks;

    // make_core acts as the factory, so length checks and index conversion run before a SolverCore
    // exists; repeats defaults to 0.
    py::class_<SolverCore>(module, "SolverCore")
        .def(py::init(&make_core), py::arg("m"), py::arg("n"), py::arg("rows"), py::arg("columns"), py::arg("values"),
             py::arg("server"), py::arg("time_limit"), py::arg("workdir"), py::arg("pivot_threshold"),
             py::arg("zero_tolerance"), py::arg("engine"), py::arg("ranks"), py::arg("hosts"),
             py::arg("start_limit"), py::arg("interface"), py::arg("repeats") = 0,
             "rows and columns 0-based (int32), values float64 of the same length; engine native, mumps or auto "
             "(ranks 0: not given; hosts \"\": this machine; start_limit 0: the server's default; interface "
             "\"\": the server's choice; repeats: the refactorizations and solves auto weighs after the first)")
        .def_property_readonly("server", &SolverCore::server)
        .def_property_readonly("process_id", &SolverCore::processId)
        .def_property_readonly("engine", [](const SolverCore& core) { return std::string(core.engine().name()); })
        .def_property_readonly("engine_reason", [](const SolverCore& core) { return core.engine().reason; })
        .def_property_readonly("ranks", [](const SolverCore& core) { return core.engine().ranks; })
        .def("analyse",
             [](SolverCore& core) {
                 PhaseResult result;
                 {
                     // The lock is released only for the solver call. phase_result builds Python
                     // objects, so it runs after the block, once the lock is held again.
                     py::gil_scoped_release released;
                     result = core.analyse();
                 }
                 return phase_result(result);
             })
        .def("factorize",
             [](SolverCore& core, const RealArray& values, bool refactorize) {
                 // The values are checked and copied while the interpreter lock is still held,
                 // because the numpy buffer must not be read without it.
                 std::vector<double> v = matrix_values(core, values);
                 PhaseResult result;
                 {
                     py::gil_scoped_release released;
                     // refactorize=True takes the refactorize path; the default takes a full
                     // factorize.
                     result = refactorize ? core.refactorize(v) : core.factorize(v);
                 }
                 return phase_result(result);
             },
             py::arg("values"), py::arg("refactorize") = false)
        .def("solve",
             [](SolverCore& core, const RealArray& b, int nrhs, bool transposed, int job) {
                 // A transposed solve takes b of length columns, a plain one of length rows. For a
                 // 3×3 matrix with nrhs = 2, b must hold 6 entries, in blocks of 3 per right-hand
                 // side.
                 const int d = transposed ? core.columns() : core.rows();
                 if (nrhs < 1 || b.size() != static_cast<py::ssize_t>(d) * nrhs) {
                     throw py::value_error("b must have " + std::to_string(d) + " entries for each right-hand side");
                 }
                 // The pointer stays valid while the lock is released because the argument array
                 // is held for the whole call.
                 const double* in = b.data();
                 kelsparse::command::SolveResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.solve(in, nrhs, transposed, job);
                 }
                 py::dict out = phase_result(result.phase, false);
                 out["solution_returned"] = result.solutionReturned;
                 out["backward_errors"] = result.backwardErrors;
                 out["forward_error"] = result.forwardError;
                 out["unsolved"] = result.unsolved;  // judged by the residual where no refinement ran
                 // The result is returned as (x, info dict, err), with the two vectors copied into
                 // new numpy arrays.
                 return py::make_tuple(to_array(result.x), out, to_array(result.err));
             })
        .def("rank",
             [](SolverCore& core) {
                 kelsparse::command::RankResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.rank();
                 }
                 // The result is returned as (rank, rows, columns), the rank taken from the phase
                 // result.
                 return py::make_tuple(result.phase.rank, to_array(result.rows), to_array(result.columns));
             })
        .def("statistics", &SolverCore::statisticsJson, py::call_guard<py::gil_scoped_release>())
        .def("blocks_json", &SolverCore::blocksJson, py::call_guard<py::gil_scoped_release>())
        .def("picture",
             [](SolverCore& core, const std::string& name, const std::string& svgFile) {
                 kelsparse::command::StructurePicture picture;
                 {
                     py::gil_scoped_release released;
                     picture = core.picture(name);
                     // The SVG is written while the interpreter lock is released; an empty svgFile
                     // skips writing.
                     if (!svgFile.empty()) kelsparse::command::write_svg_picture(svgFile, picture);
                 }
                 py::list blocks, full;
                 for (const auto& b : picture.blocks) {
                     // Each block becomes a tuple (firstRow, firstColumn, rows, columns,
                     // triangular, sparsePivots).
                     blocks.append(
                         py::make_tuple(b.firstRow, b.firstColumn, b.rows, b.columns, b.triangular, b.sparsePivots));
                 }
                 for (const auto& r : picture.fullParts) {
                     full.append(py::make_tuple(r.firstRow, r.lastRow, r.firstColumn, r.lastColumn));
                 }
                 py::dict out;
                 out["shape"] = py::make_tuple(picture.M, picture.N);
                 out["blocks"] = blocks;
                 out["full_parts"] = full;
                 out["entry_rows"] = to_array(picture.entryRows);
                 out["entry_columns"] = to_array(picture.entryColumns);
                 out["fill_rows"] = to_array(picture.fillRows);
                 out["fill_columns"] = to_array(picture.fillColumns);
                 out["factor_entries"] = picture.factorEntries;
                 return out;
             })
        .def("factors",
             [](SolverCore& core) {
                 kelsparse::command::LuFactors lu;
                 {
                     py::gil_scoped_release released;
                     lu = core.factors();
                 }
                 py::dict out;
                 // L and U are each returned as (values, rows, columns) coordinate arrays.
                 out["L"] = py::make_tuple(to_array(lu.lValues), to_array(lu.lRows), to_array(lu.lColumns));
                 out["U"] = py::make_tuple(to_array(lu.uValues), to_array(lu.uRows), to_array(lu.uColumns));
                 out["perm_r"] = to_array(lu.rowPosition);
                 out["perm_c"] = to_array(lu.columnPosition);
                 return out;
             })
        .def("close", &SolverCore::close, py::call_guard<py::gil_scoped_release>());
}
