"""The Solver class and the SciPy-like functions splu and spsolve."""

import json
import os
import warnings

import numpy as np
import scipy.sparse as sp

from . import _core
from ._core import ServerUnavailableError

# JOB values of the block-triangular methods.
_FRESH_PIVOTS = 1  # factorize: choose pivots in the analysed column order
_SAME_PIVOTS = 2  # refactorize: the structure and pivots of the previous factorization
_ONE_SOLVE = 1  # solve: one solve
_REFINE_AND_ESTIMATE = 4  # solve: iterative refinement, backward errors, forward error estimate

_LONGEST_WORKDIR = 255  # bytes of the working directory the solver takes
_INT32_MAX = 2**31 - 1


class KelSparseError(RuntimeError):
    """A solver call ended with an error status (INFO(1) < 0).

    status is INFO(1), text its meaning, phase the call ("analyse", "factorize", "solve").
    """

    def __init__(self, phase, status, text):
        super().__init__(f"{phase} failed (INFO(1) = {status}): {text}")
        self.phase = phase
        self.status = status
        self.text = text


class KelSparseWarning(UserWarning):
    """A solver call ended with a warning status (INFO(1) > 0), such as a rank-deficient matrix."""


def _status_text(phase, info, columns):
    return _core.SolverCore.status_text(getattr(_core.Phase, phase), list(info), columns)


def _coordinate_form(A):
    """The matrix as COO float64 with duplicates summed, and its shape; refuses what cannot be solved."""
    if not sp.issparse(A):
        A = np.asarray(A)
        if A.ndim != 2:
            raise ValueError(f"A must be a two-dimensional matrix; it has {A.ndim} dimensions")
    if np.issubdtype(A.dtype, np.complexfloating):
        raise TypeError(f"KelSparse solves real systems; A has the complex dtype {A.dtype}")
    if not (np.issubdtype(A.dtype, np.number) or A.dtype == np.bool_):
        raise TypeError(f"A must hold numbers; its dtype is {A.dtype}")
    coo = sp.coo_matrix(A, dtype=np.float64)
    coo.sum_duplicates()
    m, n = coo.shape
    if m < 1 or n < 1:
        raise ValueError(f"A is empty ({m} x {n})")
    if max(m, n) > _INT32_MAX or coo.nnz > _INT32_MAX:
        raise ValueError(f"A ({m} x {n}, {coo.nnz} entries) is too large: orders and entries are 32-bit")
    if coo.nnz == 0:
        raise ValueError(f"A ({m} x {n}) has no entries")
    if not np.all(np.isfinite(coo.data)):
        raise ValueError("A has entries that are not finite (inf or nan)")
    return coo


class Solver:
    """Sparse LU of a real matrix A (any SciPy sparse matrix or array; square or rectangular).

    server=True runs the solver in a KelSparseExe process (registered with `kelsparse register`),
    otherwise in this process. workdir is where the solver appends its log KelSparseExe.out (default:
    the current directory; in this process only the current directory, since configuring the
    solver makes its working directory the process's current directory). pivot_threshold is the
    threshold u of threshold pivoting (CNTL(2)); zero_tolerance the value a pivot must exceed
    (CNTL(4)): set it above the rounding noise for a rank that does not depend on the BLAS.

    After a solve, backward_errors holds ERROR(1..2) and forward_error the estimate ERROR(3)
    (arrays with one column per right-hand side for a 2-D b; None when not computed).
    """

    def __init__(self, A, server=False, workdir=None, pivot_threshold=0.1, zero_tolerance=0.0):
        coo = _coordinate_form(A)
        self._matrix = coo
        self.shape = coo.shape
        self.backward_errors = None
        self.forward_error = None
        self._analysis = None
        self._factorization = None
        directory = os.path.abspath(workdir) if workdir is not None else os.getcwd()
        if not os.path.isdir(directory):
            raise ValueError(f"workdir {directory} is not a directory")
        if len(os.fsencode(directory)) > _LONGEST_WORKDIR:
            raise ValueError(f"workdir {directory} is longer than {_LONGEST_WORKDIR} bytes")
        if not server and directory != os.getcwd():
            raise ValueError("in this process the solver works in the current directory; "
                             "use server=True for another workdir")
        self._core = _core.SolverCore(
            coo.shape[0], coo.shape[1],
            (coo.row + 1).astype(np.int32), (coo.col + 1).astype(np.int32), coo.data,
            bool(server), directory, float(pivot_threshold), float(zero_tolerance))

    # ---- life ----------------------------------------------------------------------------------

    @property
    def server(self):
        """True when the solver runs in a KelSparseExe process."""
        return self._core.server

    @property
    def process_id(self):
        """The process the solver runs in (this one when in-process)."""
        return self._core.process_id

    @property
    def nnz(self):
        """Entries of A (duplicates summed)."""
        return self._matrix.nnz

    def close(self):
        """Releases the solver object; a server process then ends a few seconds later."""
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- calls ---------------------------------------------------------------------------------

    def _checked(self, phase, info):
        status = info[0]
        if status < 0:
            raise KelSparseError(phase, status, _status_text(phase, info, self.shape[1]))
        if status > 0:
            warnings.warn(f"{phase}: {_status_text(phase, info, self.shape[1])} (INFO(1) = {status})",
                          KelSparseWarning, stacklevel=3)

    def analyse(self):
        """Block triangular form and pivot sequence (KS30ADX, JOB 1). Returns self."""
        result = self._core.analyse()
        self._checked("analyse", result["info"])
        self._analysis = result
        self._factorization = None
        return self

    def factorize(self):
        """Analyses (once) and factorizes A (KS30BDX, JOB 1). Returns self."""
        if self._analysis is None:
            self.analyse()
        self._factorize(_FRESH_PIVOTS, self._matrix.data)
        return self

    def _factorize(self, job, values):
        result = self._core.factorize(job, values)
        self._factorization = None
        self._checked("factorize", result["info"])
        self._factorization = result

    def refactorize(self, values_or_matrix):
        """Factorizes new values of the same pattern with the previous pivots (KS30BDX, JOB 2).

        The argument is a sparse matrix with the pattern of A (in any format and entry order), or
        the new values in the order of Solver.pattern(). Returns self.
        """
        values = self._values_of(values_or_matrix)
        if self._factorization is None:
            self.factorize()
        self._factorize(_SAME_PIVOTS, values)
        self._matrix = sp.coo_matrix((values, (self._matrix.row, self._matrix.col)), shape=self.shape)
        return self

    def pattern(self):
        """The 0-based (rows, columns) of A's entries in the order refactorize takes values in."""
        return self._matrix.row.copy(), self._matrix.col.copy()

    def _values_of(self, new):
        if sp.issparse(new):
            coo = _coordinate_form(new)
            if coo.shape != self.shape:
                raise ValueError(f"the new matrix is {coo.shape[0]} x {coo.shape[1]}; "
                                 f"A is {self.shape[0]} x {self.shape[1]}")
            key = self._matrix.row.astype(np.int64) * self.shape[1] + self._matrix.col
            new_key = coo.row.astype(np.int64) * self.shape[1] + coo.col
            order, new_order = np.argsort(key), np.argsort(new_key)
            if coo.nnz != self._matrix.nnz or not np.array_equal(key[order], new_key[new_order]):
                raise ValueError("the new matrix has a different pattern from A: refactorize needs the same "
                                 "positions (make a new Solver for another pattern)")
            values = np.empty(self._matrix.nnz)
            values[order] = coo.data[new_order]
            return values
        values = np.asarray(new)
        if np.issubdtype(values.dtype, np.complexfloating):
            raise TypeError(f"KelSparse solves real systems; the values have the complex dtype {values.dtype}")
        values = values.astype(np.float64, copy=False)
        if values.shape != (self._matrix.nnz,):
            raise ValueError(f"{values.shape} values given; A has {self._matrix.nnz} entries "
                             "(give them in the order of Solver.pattern(), or give a sparse matrix)")
        if not np.all(np.isfinite(values)):
            raise ValueError("the new values are not all finite (inf or nan)")
        return values

    def solve(self, b, trans=False, refine=True):
        """x with A x = b (A^T x = b with trans=True); b a vector or a 2-D array of right-hand sides.

        refine=True: iterative refinement with backward errors (JOB 4, which also estimates the
        forward error of a square A); refine=False: one solve (JOB 1).
        """
        if self._factorization is None:
            self.factorize()
        m, n = self.shape
        d = n if trans else m
        rhs = np.asarray(b)
        if np.issubdtype(rhs.dtype, np.complexfloating):
            raise TypeError(f"KelSparse solves real systems; b has the complex dtype {rhs.dtype}")
        rhs = rhs.astype(np.float64)
        if rhs.ndim not in (1, 2) or rhs.shape[0] != d:
            raise ValueError(f"b has shape {rhs.shape}; {'A^T' if trans else 'A'} x = b needs {d} rows")
        if not np.all(np.isfinite(rhs)):
            raise ValueError("b has entries that are not finite (inf or nan)")
        job = _REFINE_AND_ESTIMATE if refine else _ONE_SOLVE
        columns = rhs.reshape(d, -1)
        x = np.empty((m if trans else n, columns.shape[1]))
        errors = np.zeros((3, columns.shape[1]))
        for k in range(columns.shape[1]):
            x[:, k], status, errors[:, k] = self._core.solve(np.ascontiguousarray(columns[:, k]), bool(trans), job)
            if status < 0:
                info = [status] + [0] * 19
                raise KelSparseError("solve", status, _status_text("solve", info, n))
        if refine:
            backward, forward = errors[:2], errors[2] if m == n else None
        else:
            backward, forward = None, None
        if rhs.ndim == 1:
            x = x[:, 0]
            backward = None if backward is None else backward[:, 0].copy()
            forward = None if forward is None else float(forward[0])
        self.backward_errors, self.forward_error = backward, forward
        return x

    def rank(self):
        """(rank, rows, columns): the numerical rank and 0-based index arrays of the rows and columns;
        rows[:rank] and columns[:rank] have a pivot (increasing), the others follow (decreasing)."""
        if self._factorization is None:
            self.factorize()
        rank, rows, columns = self._core.rank()
        return int(rank), rows.astype(np.intp) - 1, columns.astype(np.intp) - 1

    def statistics(self):
        """The analysis and factorization in figures (a dict): rank, structural rank, blocks, fill,
        pivots, storage and operation counts. The solver's interface returns totals only, so the
        blocks are read from a second analysis and factorization with the kernel in this process
        (as `kelsparse info` does)."""
        if self._factorization is None:
            self.factorize()
        a, f = self._analysis["info"], self._factorization["info"]
        m, n = self.shape
        blocks = json.loads(self._core.blocks_json())
        factor_entries = sum(b["factor_entries"] for b in blocks["general"])
        return {
            "shape": self.shape,
            "entries": self._matrix.nnz,
            "structural_rank": a[9],
            "rank": f[4],
            "blocks": blocks["count"],
            "triangular_blocks": blocks["triangular_blocks"],
            "triangular_columns": blocks["triangular_columns"],
            "largest_block_order": blocks["largest_order"],
            "general_blocks": blocks["general"],
            "sparse_pivots": sum(b["sparse_pivots"] for b in blocks["general"]),
            "full_part_pivots": f[4] - blocks["triangular_columns"] - sum(b["sparse_pivots"]
                                                                            for b in blocks["general"]),
            "factor_entries": factor_entries,
            "fill": factor_entries / max(1, a[8]),
            "storage": f[3],
            "storage_per_entry": f[3] / self._matrix.nnz,
            "dropped": f[5],
            "analyse_operations": self._analysis["rinfo"][0],
            "factorize_operations": self._factorization["rinfo"][0],
            "duplicates": a[10],
        }

    def structure(self):
        """What plot() draws, 0-based, in the analysed order: a dict with "shape", "blocks" (first row,
        first column, rows, columns, triangular, sparse pivots), "full_parts" (first and last row,
        first and last column), "entry_rows"/"entry_columns", "fill_rows"/"fill_columns" and
        "factor_entries"."""
        if self._factorization is None:
            self.factorize()
        return _zero_based(self._core.picture("A", ""))

    def write_svg(self, path, title="A"):
        """Draws the structure into an SVG file, as `kelsparse info --svg` does."""
        if self._factorization is None:
            self.factorize()
        self._core.picture(title, os.fspath(path))

    def plot(self, ax=None, title=None):
        """Draws the matrix as the analysis permuted it with Matplotlib: the diagonal blocks
        outlined, the entries of A, the fill-in of L and U and the dense full parts. Returns the axes."""
        from ._plot import plot_structure
        return plot_structure(self.structure(), ax=ax, title=title)


def _zero_based(picture):
    out = dict(picture)
    for key in ("entry_rows", "entry_columns", "fill_rows", "fill_columns"):
        out[key] = picture[key].astype(np.intp) - 1
    out["blocks"] = [(r - 1, c - 1, rows, cols, tri, np_) for r, c, rows, cols, tri, np_ in picture["blocks"]]
    out["full_parts"] = [(r0 - 1, r1 - 1, c0 - 1, c1 - 1) for r0, r1, c0, c1 in picture["full_parts"]]
    return out


class SuperLU:
    """What kelsparse.splu returns: the factorization with SciPy's SuperLU interface."""

    def __init__(self, solver):
        self._solver = solver
        self.shape = solver.shape
        self._nnz = None

    @property
    def nnz(self):
        """Entries of the factors L and U (dense full parts counted whole; triangular blocks need
        none). Counted with the kernel in this process on first use."""
        if self._nnz is None:
            self._nnz = self._solver.statistics()["factor_entries"]
        return self._nnz

    @property
    def solver(self):
        """The Solver behind it (backward errors, rank, statistics, plot)."""
        return self._solver

    def solve(self, rhs, trans="N"):
        """x with A x = rhs ('N') or A^T x = rhs ('T'; 'H' is the same for a real matrix)."""
        if trans not in ("N", "T", "H"):
            raise ValueError(f"trans must be 'N', 'T' or 'H', not {trans!r}")
        return self._solver.solve(rhs, trans=trans != "N")


def splu(A, permc_spec=None, diag_pivot_thresh=None, relax=None, panel_size=None, options=None, server=False):
    """Like scipy.sparse.linalg.splu: factorizes A and returns an object with .solve(rhs, trans),
    .shape and .nnz. SciPy's ordering and pivoting options are accepted and not used: KelSparse
    chooses its own ordering and pivots with its threshold (Solver(pivot_threshold=...) sets it)."""
    return SuperLU(Solver(A, server=server).factorize())


def spsolve(A, b, permc_spec=None, use_umfpack=True, server=False):
    """Like scipy.sparse.linalg.spsolve: x with A x = b. A vector b (or a dense n x 1 array) gives a
    vector, a 2-D b a 2-D array (sparse when b is sparse)."""
    sparse_rhs = sp.issparse(b)
    rhs = b.toarray() if sparse_rhs else np.asarray(b)
    if rhs.ndim == 2 and rhs.shape[1] == 1 and not sparse_rhs:
        rhs = rhs[:, 0]
    with Solver(A, server=server) as solver:
        x = solver.solve(rhs)
    if sparse_rhs:
        return sp.csc_matrix(x.reshape(x.shape[0], -1))
    return x
