// kelsparse._core: the binding of SolverCore. The Python package (kelsparse/__init__.py and
// kelsparse/_solver.py) builds the SciPy-like interface on it; this layer only converts arrays,
// releases the interpreter lock around every solver call and turns a server that cannot be reached
// into ServerUnavailableError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "python/src/solver_core.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/svg_picture.hpp"
#include "tools/lib/problem_size.hpp"
#include "tools/lib/solution_check.hpp"

namespace py = pybind11;
using kelsparse::python::CallResult;
using kelsparse::python::Phase;
using kelsparse::python::SolverCore;

namespace {

struct ServerUnavailable {};  // the Python class's C++ name; never thrown

using IntArray = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::dict call_result(const CallResult& result) {
    py::dict out;
    out["info"] = result.info;
    out["rinfo"] = result.rinfo;
    return out;
}

std::vector<double> to_vector(const RealArray& values) {
    const double* data = values.data();
    return std::vector<double>(data, data + values.size());
}

// New values of the analysed matrix, one for each of its entries, as a factorization takes them.
std::vector<double> matrix_values(const SolverCore& core, const RealArray& values) {
    if (values.size() != core.entries()) {
        throw py::value_error("values must have one entry for each of the " + std::to_string(core.entries()) +
                              " entries of the matrix");
    }
    return to_vector(values);
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& values) {
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

std::unique_ptr<SolverCore> make_core(int m, int n, const IntArray& rows, const IntArray& columns,
                                      const RealArray& values, bool server, double timeLimit,
                                      const std::string& workdir, double pivotThreshold, double zeroTolerance,
                                      const std::string& engine, int ranks, const std::string& hosts) {
    if (rows.size() != values.size() || columns.size() != values.size()) {
        throw py::value_error("rows, columns and values must have the same length");
    }
    kelsparse::tools::CoordinateMatrix matrix;
    matrix.m = m;
    matrix.n = n;
    matrix.rows.assign(rows.data(), rows.data() + rows.size());
    matrix.cols.assign(columns.data(), columns.data() + columns.size());
    matrix.values = to_vector(values);
    py::gil_scoped_release released;
    return std::make_unique<SolverCore>(std::move(matrix), server, timeLimit, workdir, pivotThreshold, zeroTolerance,
                                        kelsparse::command::EngineRequest{engine, ranks, hosts});
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "KelSparse solver core (use the kelsparse package)";
    // A server that cannot be started or went away; the other errors of the shared command code
    // (a picture that cannot be written, a factorization in this process that failed) are
    // RuntimeError.
    static py::handle serverUnavailable =
        py::exception<ServerUnavailable>(module, "ServerUnavailableError", PyExc_RuntimeError).release();
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const kelsparse::command::CommandError& error) {
            using kelsparse::command::ErrorKind;
            const bool unreachable = error.kind == ErrorKind::ServerUnavailable;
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
            return kelsparse::tools::size_refusal(kelsparse::tools::ProblemSize{m, n, entries});
        },
        "Why a matrix of this size cannot be solved on this machine, or \"\" when it can");
    module.def(
        "default_workdir",
        [] {
            std::string note;
            std::string directory = kelsparse::command::default_workdir(note);
            return py::make_tuple(directory, note);
        },
        "(directory, note): where a server keeps its log by default; note says why it fell back");
    module.def(
        "engine_status_text",
        [](const std::array<int, kelsparse::kEngineInfoLength>& einfo) {
            return kelsparse::command::engine_status_text(einfo.data());
        },
        "The meaning of EINFO(1) of the distributed engine");
    module.attr("NO_SOLUTION_BACKWARD_ERROR") = kelsparse::tools::kNoSolutionBackwardError;

    py::enum_<Phase>(module, "Phase")
        .value("analyse", Phase::Analyse)
        .value("factorize", Phase::Factorize)
        .value("solve", Phase::Solve);

    py::class_<SolverCore>(module, "SolverCore")
        .def(py::init(&make_core), py::arg("m"), py::arg("n"), py::arg("rows"), py::arg("columns"), py::arg("values"),
             py::arg("server"), py::arg("time_limit"), py::arg("workdir"), py::arg("pivot_threshold"),
             py::arg("zero_tolerance"), py::arg("engine"), py::arg("ranks"), py::arg("hosts"),
             "rows and columns 1-based int32, values float64 of the same length; engine native, mumps or auto "
             "(ranks 0: not given; hosts \"\": this machine)")
        .def_property_readonly("server", &SolverCore::server)
        .def_property_readonly("process_id", &SolverCore::processId)
        .def_property_readonly("engine", [](const SolverCore& core) { return std::string(core.engine().name()); })
        .def_property_readonly("engine_reason", [](const SolverCore& core) { return core.engine().reason; })
        .def_property_readonly("ranks", [](const SolverCore& core) { return core.engine().ranks; })
        .def("engine_analyse",
             [](SolverCore& core) {
                 py::gil_scoped_release released;
                 return core.engineAnalyse().einfo;
             })
        .def("engine_factorize",
             [](SolverCore& core, int job, const RealArray& values) {
                 std::vector<double> v = matrix_values(core, values);
                 py::gil_scoped_release released;
                 return core.engineFactorize(job, v).einfo;
             })
        .def("engine_solve",
             [](SolverCore& core, const RealArray& b, int nrhs, bool transposed, int job) {
                 if (nrhs < 1 || b.size() != static_cast<py::ssize_t>(core.columns()) * nrhs) {
                     throw py::value_error("b must have " + std::to_string(core.columns()) +
                                           " entries for each right-hand side");
                 }
                 const double* in = b.data();
                 kelsparse::python::EngineResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.engineSolve(in, nrhs, transposed, job);
                 }
                 return py::make_tuple(to_array(result.x), result.einfo, to_array(result.err));
             })
        .def("engine_statistics", &SolverCore::engineStatistics, py::call_guard<py::gil_scoped_release>())
        .def("analyse",
             [](SolverCore& core) {
                 CallResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.analyse();
                 }
                 return call_result(result);
             })
        .def("factorize",
             [](SolverCore& core, int job, const RealArray& values) {
                 std::vector<double> v = matrix_values(core, values);
                 CallResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.factorize(job, v);
                 }
                 return call_result(result);
             })
        .def("solve",
             [](SolverCore& core, const RealArray& b, bool transposed, int job) {
                 const int g = transposed ? core.rows() : core.columns();
                 const int d = transposed ? core.columns() : core.rows();
                 if (b.size() != d) throw py::value_error("b must have " + std::to_string(d) + " entries");
                 RealArray x(g);
                 double* out = x.mutable_data();
                 const double* in = b.data();
                 kelsparse::python::SolveResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.solve(in, transposed, job, out);
                 }
                 return py::make_tuple(x, result.status, result.error);
             })
        .def("rank",
             [](SolverCore& core) {
                 kelsparse::python::RankResult result;
                 {
                     py::gil_scoped_release released;
                     result = core.rank();
                 }
                 return py::make_tuple(result.rank, to_array(result.rows), to_array(result.columns));
             })
        .def("blocks_json", &SolverCore::blocksJson, py::call_guard<py::gil_scoped_release>())
        .def("picture",
             [](SolverCore& core, const std::string& name, const std::string& svgFile) {
                 kelsparse::command::StructurePicture picture;
                 {
                     py::gil_scoped_release released;
                     picture = core.picture(name);
                     if (!svgFile.empty()) kelsparse::command::write_svg_picture(svgFile, picture);
                 }
                 py::list blocks, full;
                 for (const auto& b : picture.blocks) {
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
                 out["L"] = py::make_tuple(to_array(lu.lValues), to_array(lu.lRows), to_array(lu.lColumns));
                 out["U"] = py::make_tuple(to_array(lu.uValues), to_array(lu.uRows), to_array(lu.uColumns));
                 out["perm_r"] = to_array(lu.rowPosition);
                 out["perm_c"] = to_array(lu.columnPosition);
                 return out;
             })
        .def("close", &SolverCore::close, py::call_guard<py::gil_scoped_release>())
        .def_static("status_text", [](Phase phase, const std::array<int, kelsparse::kKs30InfoLength>& info, int n) {
            return SolverCore::statusText(phase, info, n);
        });
}
