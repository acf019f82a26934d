"""The Solver class and the SciPy-like functions splu and spsolve."""

import json
import os
import sys
import threading
import time
import warnings

import numpy as np
import scipy.sparse as sp
from scipy.sparse.linalg import LinearOperator, MatrixRankWarning

from . import _core, _registration
from ._core import ServerUnavailableError

# JOB values of the solves.
_ONE_SOLVE = 1  # solve: one solve
_REFINE_AND_ESTIMATE = 4  # solve: iterative refinement, backward errors, forward error estimate

_LONGEST_WORKDIR = 255  # bytes of the working directory the solver takes
_ENGINES = ("native", "mumps", "auto")
_LONGEST_INTERFACE = 15  # bytes of a network interface's name
_INT32_MAX = 2**31 - 1
_EXACTLY_SINGULAR = "Factor is exactly singular"  # SciPy's words for a singular matrix

# A phase shows progress once it has run this long, then every _PROGRESS_EVERY seconds (the tests
# set both lower to make any phase slow enough).
_PROGRESS_AFTER = 2.0
_PROGRESS_EVERY = 1.0


class _Progress:
    """Reports a long solver call while it runs, as the command does on a terminal: after
    _PROGRESS_AFTER seconds, and then every _PROGRESS_EVERY, `report(phase, seconds, done)` is
    called from a helper thread (the interpreter lock is released during the call); when a call
    that took that long ends, once more with done=True. The default report rewrites one line
    "kelsparse: analyse ... 3.0 s" on standard error, and only when standard error is a terminal."""

    def __init__(self, report, phase):
        self._report = report
        self._phase = phase
        self._stop = None
        self._thread = None
        self._reported = False
        self._start = 0.0

    def __enter__(self):
        if self._report is not None:
            self._stop = threading.Event()
            self._start = time.monotonic()
            self._thread = threading.Thread(target=self._tick, daemon=True)
            self._thread.start()
        return self

    def _tick(self):
        wait = _PROGRESS_AFTER
        while not self._stop.wait(wait):
            self._reported = True
            self._report(self._phase, time.monotonic() - self._start, False)
            wait = _PROGRESS_EVERY

    def __exit__(self, *exc):
        if self._thread is not None:
            self._stop.set()
            self._thread.join()
            seconds = time.monotonic() - self._start
            if self._reported or seconds >= _PROGRESS_AFTER:
                self._report(self._phase, seconds, True)
        return False


def _terminal_line(phase, seconds, done):
    """The default progress report: one line on standard error, rewritten until the phase ends."""
    end = "\n" if done else ""
    sys.stderr.write(f"\rkelsparse: {phase} {'took' if done else '...'} {seconds:.1f} s{end}")
    sys.stderr.flush()


def _progress_report(progress):
    """The report a Solver's progress argument asks for: None (a line on a terminal), False
    (nothing) or a callable (phase, seconds, done)."""
    if progress is False:
        return None
    if progress is None or progress is True:
        stream = sys.stderr
        try:
            terminal = stream is not None and stream.isatty()
        except (AttributeError, ValueError):
            terminal = False
        return _terminal_line if terminal or progress is True else None
    if not callable(progress):
        raise TypeError(f"progress must be None, True, False or a callable (phase, seconds, done), not {progress!r}")
    return progress


_default_workdirs = {}  # (XDG_STATE_HOME, HOME) -> (directory, note) of _core.default_workdir


def _default_workdir():
    """_core.default_workdir(), which makes the folder when missing, asked again only when the
    settings it reads change or the folder it gave has gone."""
    key = (os.environ.get("XDG_STATE_HOME"), os.environ.get("HOME"))
    found = _default_workdirs.get(key)
    if found is None or not os.path.isdir(found[0]):
        found = _default_workdirs[key] = _core.default_workdir()
    return found


class KelSparseError(RuntimeError):
    """A solver call ended with an error status (INFO(1) < 0, or EINFO(1) < 0 of the distributed engine).

    status is INFO(1) (EINFO(1): one of the ENGINE_... constants of kelsparse._core), text its
    meaning, phase the call ("analyse", "factorize", "solve"), engine the engine that served
    ("native", "mumps").
    """

    def __init__(self, phase, status, text, engine="native", status_name=None):
        code = status_name or ("EINFO(1)" if engine == "mumps" else "INFO(1)")
        super().__init__(f"{phase} failed ({code} = {status}): {text}")
        self.phase = phase
        self.status = status
        self.text = text
        self.engine = engine


class KelSparseWarning(UserWarning):
    """A solver call ended with a warning status (INFO(1) > 0), such as a rank-deficient matrix."""


class NoSolutionWarning(KelSparseWarning):
    """A refined solve whose backward error shows that b is not in the range of A: the system has
    no solution, and the x returned solves only the equations the factorization pivoted on."""


def _refuse_operator(A):
    if isinstance(A, LinearOperator):
        raise TypeError("A is a LinearOperator, which has no entries to factorize: give a SciPy sparse matrix or "
                        "array, or a dense array")


def _refuse_too_large(shape, entries):
    """A size the solver's 32-bit lengths or this machine's memory cannot hold: ValueError, before
    anything of that size is made."""
    if len(shape) == 2:
        refusal = _core.size_refusal(int(shape[0]), int(shape[1]), int(entries))
        if refusal and shape[0] > 0 and shape[1] > 0:
            raise ValueError(refusal)


class _Entries:
    """A matrix's entries in coordinate form: 0-based int32 positions row and col, float64 values
    data, no duplicates; shape and nnz as a SciPy matrix has them."""

    __slots__ = ("shape", "row", "col", "data")

    def __init__(self, shape, row, col, data):
        self.shape, self.row, self.col, self.data = shape, row, col, data

    @property
    def nnz(self):
        return self.data.shape[0]


def _coordinate_form(A):
    """The matrix's entries (_Entries) with duplicates summed; refuses what cannot be solved."""
    _refuse_operator(A)
    if sp.issparse(A):
        _refuse_too_large(A.shape, A.nnz)
    else:
        A = np.asarray(A)
        if A.ndim != 2:
            raise ValueError(f"A must be a two-dimensional matrix; it has {A.ndim} dimensions")
        _refuse_too_large(A.shape, np.count_nonzero(A) if A.dtype != object else A.size)
    if np.issubdtype(A.dtype, np.complexfloating):
        raise TypeError(f"KelSparse solves real systems; A has the complex dtype {A.dtype}")
    if not (np.issubdtype(A.dtype, np.number) or A.dtype == np.bool_):
        raise TypeError(f"A must hold numbers; its dtype is {A.dtype}")
    by_columns = sp.isspmatrix_csc(A)
    if (by_columns or sp.isspmatrix_csr(A)) and A.has_canonical_format:
        # No duplicates: the positions straight from the compressed lines, in their order.
        entries = A.indptr[-1]
        lines = np.repeat(np.arange(A.indptr.shape[0] - 1, dtype=np.int32), np.diff(A.indptr))
        within = A.indices[:entries].astype(np.int32, copy=False)
        coo = _Entries(A.shape, *((within, lines) if by_columns else (lines, within)),
                       A.data[:entries].astype(np.float64, copy=False))
    else:
        coo = sp.coo_matrix(A, dtype=np.float64)
        coo.sum_duplicates()
        coo = _Entries(coo.shape, coo.row.astype(np.int32, copy=False), coo.col.astype(np.int32, copy=False),
                       coo.data)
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
    $XDG_STATE_HOME/kelsparse, else ~/.local/state/kelsparse; in this process too, where the process
    works in that directory only during the solver's calls). pivot_threshold is the threshold u of
    threshold pivoting (CNTL(2)); zero_tolerance the value a pivot must exceed (CNTL(4)): set it
    above the rounding noise for a rank that does not depend on the BLAS. timeout (server=True only)
    is the number of seconds one call to the server may take: a call that takes longer raises
    ServerUnavailableError and ends the server process (default: no limit).

    engine chooses who factorizes and solves: "native" (the block-triangular solver, the default),
    "mumps" (the server's distributed multifrontal engine, MUMPS over MPI: server=True and a square
    A only; ranks MPI ranks, 1 by default, the ranks after the first on the hosts of the OpenMPI
    hosts file hosts) or "auto" (chosen from the structure of A: native in this process, for a
    rectangular A and wherever the rule finds it faster; when the distributed engine cannot start,
    the native one serves). engine and engine_reason say which served and why. With mumps, rank(),
    factors(), structure() and statistics(blocks=True) come from the native engine (rank() on the
    same solver object, the others in this process). start_limit (seconds) bounds the start of the
    distributed engine's job, reaching every host included, and interface (with hosts) names the
    network interface its ranks talk through: they set KELSPARSE_ENGINE_START_SECONDS and
    KELSPARSE_ENGINE_INTERFACE in the environment the server starts with (which may also set them).
    repeat (with engine="auto") states how many times the caller will refactorize with new values
    and solve after the first solve (time stepping, Newton with a frozen pattern): auto then picks
    the engine that is faster over the whole run instead of over the first solve alone.

    After a solve, backward_errors holds ERROR(1..2) and forward_error the estimate ERROR(3)
    (arrays with one column per right-hand side for a 2-D b; None when not computed). A refined
    solve whose ERROR(1) shows that b is not in the range of A (above NO_SOLUTION_BACKWARD_ERROR,
    far above rounding) warns NoSolutionWarning; has_solution then is False.

    progress shows a long call while it runs, as the command does on a terminal: by default (None)
    a call that has run 2 s rewrites one line on standard error ("kelsparse: analyse ... 3.0 s")
    every second until it ends, when standard error is a terminal; True shows it on any standard
    error, False never; a callable progress(phase, seconds, done) is called instead (from another
    thread, every second after the first 2; once more with done=True at the end of a call it was
    called for). The phases are "start" (the engine's choice and start), "analyse", "factorize",
    "refactorize" and "solve".
    """

    def __init__(self, A, server=False, workdir=None, pivot_threshold=0.1, zero_tolerance=0.0,
                 timeout=None, engine="native", ranks=None, hosts=None, start_limit=None, interface=None,
                 progress=None, repeat=None):
        self._progress = _progress_report(progress)
        self.placement = "server: asked for" if server else "in process: asked for"
        if timeout is not None:
            if not server:
                raise ValueError("timeout limits the calls to a server: use it with server=True")
            timeout = float(timeout)
            if not timeout > 0:
                raise ValueError(f"timeout must be a positive number of seconds, not {timeout}")
        if engine not in _ENGINES:
            raise ValueError(f"engine must be one of {', '.join(_ENGINES)}, not {engine!r}")
        settings = (ranks, hosts, start_limit, interface)
        if engine == "native" and any(setting is not None for setting in settings):
            raise ValueError("ranks, hosts, start_limit and interface are the distributed engine's: use them with "
                             "engine='mumps' or 'auto'")
        if repeat is not None and (engine != "auto" or int(repeat) != repeat or repeat < 0):
            raise ValueError(f"repeat is a whole number of repetitions, 0 or more, that engine='auto' weighs, not "
                             f"{repeat!r} with engine={engine!r}")
        most = _core.ENGINE_MOST_RANKS
        if ranks is not None and (int(ranks) != ranks or not 1 <= ranks <= most):
            raise ValueError(f"ranks must be a whole number from 1 to {most}, not {ranks}")
        if hosts is not None and not os.path.isfile(hosts):
            raise ValueError(f"hosts {hosts} is not a file")
        if hosts is not None and (ranks or 1) < 2:
            raise ValueError("hosts names where the ranks after the first run, and one rank has none: give ranks=2 "
                             "or more with hosts, or leave hosts out")
        if start_limit is not None:
            start_limit = float(start_limit)
            if not (start_limit > 0 and np.isfinite(start_limit)):
                raise ValueError(f"start_limit must be a positive number of seconds, not {start_limit}")
        if interface is not None:
            if hosts is None:
                raise ValueError("interface is the one the ranks of a job with other hosts talk through; a job on "
                                 "this machine talks through loopback: give it with hosts")
            if not interface or len(interface) > _LONGEST_INTERFACE or any(c in interface for c in "/ \t\n"):
                raise ValueError(f"interface {interface!r} is not a network interface name")
        coo = _coordinate_form(A)
        self._matrix = coo
        self.shape = coo.shape
        self.backward_errors = None
        self.forward_error = None
        self.has_solution = None
        self._warn = True  # splu and spsolve speak as SciPy's do instead
        self._analysis = None
        self._factorization = None
        if workdir is not None:
            directory = os.path.abspath(workdir)
            if not os.path.isdir(directory):
                raise ValueError(f"workdir {directory} is not a directory")
        else:
            directory, note = _default_workdir()  # a directory
            if note:
                warnings.warn(f"the solver's log: {note}", KelSparseWarning, stacklevel=2)
        if len(os.fsencode(directory)) > _LONGEST_WORKDIR:
            raise ValueError(f"workdir {directory} is longer than {_LONGEST_WORKDIR} bytes")
        if server:
            _registration.ensure_registered()  # a pip installation registers its own server on first use
        with _Progress(self._progress, "start"):
            self._core = _core.SolverCore(
                coo.shape[0], coo.shape[1], coo.row, coo.col, coo.data,
                bool(server), timeout or 0.0, directory, float(pivot_threshold), float(zero_tolerance),
                engine, int(ranks or 0), os.path.abspath(hosts) if hosts is not None else "",
                start_limit or 0.0, interface or "", int(repeat or 0))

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

    @property
    def engine(self):
        """The engine that serves: "native" or "mumps"."""
        return self._core.engine

    @property
    def engine_reason(self):
        """Why that engine serves: "native: asked for", or the rule of engine="auto" with the facts it read."""
        return self._core.engine_reason

    @property
    def ranks(self):
        """The MPI ranks of the engine's job (1 for the native engine)."""
        return self._core.ranks

    def close(self):
        """Gives back everything the solver holds of its object. With server=True the distributed
        engine's job has ended when close() returns; the server process, this solver's own, ends
        by its quiet-time rule some 5 s later (close() does not wait for it). Later calls raise
        ValueError."""
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- calls ---------------------------------------------------------------------------------

    def _checked(self, result):
        """Raises KelSparseError for an error status, warns KelSparseWarning for a warning; a
        factorization that found the matrix singular without factors warns as a rank-deficient one
        (its solves then have no solution). Returns the result with its figures read."""
        result = dict(result)
        result["figures"] = json.loads(result["figures"])
        status, phase, text = result["status"], result["phase"], result["status_text"]
        singular = result["failed"] and result["rank_deficient"]
        if result["failed"] and not singular:
            raise KelSparseError(phase, status, text, self.engine, result["status_name"])
        if (status > 0 or singular) and self._warn:
            warnings.warn(f"{phase}: {text} ({result['status_name']} = {status})", KelSparseWarning, stacklevel=3)
        return result

    def analyse(self):
        """The engine's analysis: block triangular form and pivot sequence (KS30ADX, JOB 1), or the
        distributed engine's (EngineAnalyse). Returns self."""
        with _Progress(self._progress, "analyse"):
            result = self._core.analyse()
        self._analysis = self._checked(result)
        self._factorization = None
        return self

    def factorize(self):
        """Analyses (once) and factorizes A (KS30BDX or EngineFactorize, JOB 1). Returns self."""
        if self._analysis is None:
            self.analyse()
        self._factorize(self._matrix.data, refactorize=False)
        return self

    def _factorize(self, values, refactorize):
        self._factorization = None
        with _Progress(self._progress, "refactorize" if refactorize else "factorize"):
            result = dict(self._core.factorize(values, refactorize))
        result["phase"] = "factorize"  # the phase of a refactorization too, for the errors and warnings
        self._factorization = self._checked(result)

    def _full_rank(self):
        """Whether the last factorization found the matrix of full rank."""
        return not self._factorization["rank_deficient"]

    def refactorize(self, values_or_matrix):
        """Factorizes new values of the same pattern with the previous pivots (KS30BDX, JOB 2).

        The argument is a sparse matrix with the pattern of A (in any format and entry order), or
        the new values in the order of Solver.pattern(). Returns self.
        """
        values = self._values_of(values_or_matrix)
        if self._factorization is None:
            self.factorize()
        self._factorize(values, refactorize=True)
        self._matrix = _Entries(self.shape, self._matrix.row, self._matrix.col, values)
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
        forward error of a square A); refine=False: one solve (JOB 1). For a rectangular or
        rank-deficient A, x solves the equations the factorization pivoted on, the other unknowns
        0; when b is not in the range of A there is no solution: NoSolutionWarning.
        """
        m, n = self.shape
        d = n if trans else m
        rhs = np.asarray(b)
        if np.issubdtype(rhs.dtype, np.complexfloating):
            raise TypeError(f"KelSparse solves real systems; b has the complex dtype {rhs.dtype}")
        rhs = rhs.astype(np.float64, copy=False)  # the solver solves a copy: b is never written
        if rhs.ndim not in (1, 2) or rhs.shape[0] != d:
            raise ValueError(f"b has shape {rhs.shape}; {'A^T' if trans else 'A'} x = b needs {d} rows")
        if not np.all(np.isfinite(rhs)):
            raise ValueError("b has entries that are not finite (inf or nan)")
        return self._solve(rhs, trans, refine)

    def _plain_solve_ready(self):
        """Whether a quiet solver (splu's) may solve without the steps of _solve: factorized, with
        factors, and no progress to show."""
        factorization = self._factorization
        return (not self._warn and self._progress is None and factorization is not None
                and not factorization["failed"])

    def _plain_solve_result(self, result):
        """What one plain solve of one vector leaves, as _solve leaves it."""
        if result["failed"]:
            raise KelSparseError("solve", result["status"], result["status_text"], self.engine, result["status_name"])
        self.has_solution = not result["unsolved"]
        self.backward_errors, self.forward_error = None, None

    def _solve(self, rhs, trans, refine):
        """solve on a float64 b of the right rows with finite entries."""
        m, n = self.shape
        d = n if trans else m
        if self._factorization is None:
            self.factorize()
        job = _REFINE_AND_ESTIMATE if refine else _ONE_SOLVE
        columns = rhs.reshape(d, -1)
        count = columns.shape[1]
        g = m if trans else n
        if self._factorization["failed"]:  # singular, and the engine keeps no factors of it
            x, errors = np.full((g, count), np.nan), np.full((3, count), np.inf)
        else:
            # All right-hand sides in one call, one after another.
            b = columns[:, 0] if count == 1 else np.ascontiguousarray(columns.T).ravel()
            if self._progress is None:
                flat, result, err = self._core.solve(b, count, bool(trans), job)
            else:
                with _Progress(self._progress, "solve"):
                    flat, result, err = self._core.solve(b, count, bool(trans), job)
            if result["failed"]:
                raise KelSparseError("solve", result["status"], result["status_text"], self.engine,
                                     result["status_name"])
            x, errors = flat.reshape(count, g).T, err.reshape(count, 3).T

        def which(unsolved):
            return "b" if rhs.ndim == 1 else f"columns {unsolved} of b"

        if refine:
            backward, forward = errors[:2], errors[2] if m == n else None
            if self._factorization["failed"]:
                backward, forward = None, None
            unsolved = [k for k in range(count) if not errors[0, k] <= NO_SOLUTION_BACKWARD_ERROR]
            self.has_solution = not unsolved
            if unsolved and self._warn:
                warnings.warn(f"no solution: {which(unsolved)} not in the range of {'A^T' if trans else 'A'} (backward error "
                              f"ERROR(1) = {errors[0, unsolved[0]]:.2e} after refinement, far above rounding); x "
                              "solves only the pivot equations", NoSolutionWarning, stacklevel=2)
        else:
            backward, forward = None, None
            # One solve: judged by the scaled residual ||b - A x|| / (||A|| ||x|| + ||b||) against the
            # square root of the unit roundoff, far above what a stable factorization leaves.
            unsolved = [] if self._factorization["failed"] else list(result["unsolved"])
            self.has_solution = None if self._factorization["failed"] else not unsolved
            if unsolved and self._warn:
                warnings.warn(f"no solution: {which(unsolved)} not in the range of {'A^T' if trans else 'A'} (scaled "
                              "residual far above rounding); x solves only the pivot equations", NoSolutionWarning,
                              stacklevel=2)
        if rhs.ndim == 1:
            x = x[:, 0]
            backward = None if backward is None else backward[:, 0].copy()
            forward = None if forward is None else float(forward[0])
        self.backward_errors, self.forward_error = backward, forward
        return x

    def rank(self):
        """(rank, rows, columns): the numerical rank and 0-based index arrays of the rows and columns;
        rows[:rank] and columns[:rank] have a pivot (increasing), the others follow (decreasing).
        The rank is always the native engine's: with engine mumps it analyses and factorizes the
        current values on the same solver object first."""
        if self._factorization is None:
            self.factorize()
        rank, rows, columns = self._core.rank()
        return int(rank), rows.astype(np.intp) - 1, columns.astype(np.intp) - 1

    def statistics(self, blocks=False):
        """The analysis and factorization in figures (a dict), as the solver returned them: rank,
        structural rank, the block triangular form's totals, storage and operation counts.

        blocks=True adds the blocks one by one (count, orders, sparse pivots, full parts, factor
        entries, fill): the solver's interface returns totals only, so these come from a second
        analysis and factorization with the kernel in this process (as `kelsparse info` does)."""
        if self._factorization is None:
            self.factorize()
        stats = {"shape": self.shape, "entries": self._matrix.nnz}
        stats.update(json.loads(self._core.statistics()))
        if not blocks:
            return stats
        found = json.loads(self._core.blocks_json())
        factor_entries = sum(b["factor_entries"] for b in found["general"])
        sparse_pivots = sum(b["sparse_pivots"] for b in found["general"])
        stats.update({
            "blocks": found["count"],
            "triangular_blocks": found["triangular_blocks"],
            "largest_block_order": found["largest_order"],
            "general_blocks": found["general"],
            "sparse_pivots": sparse_pivots,
        })
        if "nontriangular_entries" in stats:  # the native engine's factors (the distributed engine has its own)
            stats.update({
                "full_part_pivots": stats["rank"] - found["triangular_columns"] - sparse_pivots,
                "factor_entries": factor_entries,
                "fill": factor_entries / max(1, stats["nontriangular_entries"]),
            })
        return stats

    def factors(self):
        """(L, U, perm_r, perm_c) of a square A of full rank, as SciPy's SuperLU gives them:
        Pr A Pc = L U with Pr[perm_r[i], i] = 1 and Pc[j, perm_c[j]] = 1, L unit lower triangular and
        U upper triangular, both CSC. In this process they are read from the factors the solver
        object keeps for its solves; a server's solver returns no factors, so for server=True they
        come from the same factorization made again with the kernel in this process. U includes the
        blocks above the diagonal blocks solved with their L, so that the product is the whole
        matrix.
        A matrix that is not square or not of full rank raises ValueError."""
        if self._factorization is None:
            self.factorize()
        try:
            parts = self._core.factors()
        except RuntimeError as error:  # not square, or not of full rank
            raise ValueError(str(error)) from None
        n = self.shape[0]
        L = sp.csc_matrix((parts["L"][0], (parts["L"][1], parts["L"][2])), shape=(n, n))
        U = sp.csc_matrix((parts["U"][0], (parts["U"][1], parts["U"][2])), shape=(n, n))
        return L, U, parts["perm_r"].astype(np.int32), parts["perm_c"].astype(np.int32)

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


def _float_dtype(dtype):
    """The floating dtype SciPy computes in for a matrix of `dtype` (its asfptype)."""
    for candidate in (np.float32, np.float64):
        if np.can_cast(dtype, candidate, "safe"):
            return np.dtype(candidate)
    return np.dtype(np.float64)


def _refuse_complex(what, dtype):
    if np.issubdtype(dtype, np.complexfloating):
        raise TypeError(f"KelSparse solves real systems; {what} has the complex dtype {dtype}")


def _solve_columns(solver, columns, trans, refine):
    """The solutions of the columns of a 2-D float64 array, all in one call; a column with entries
    that are not finite gets NaN, as a factorization's solve would give."""
    if columns.shape[1] > 0 and np.isfinite(columns).all():
        return solver._solve(columns, trans, refine)
    finite = np.isfinite(columns).all(axis=0)
    x = np.full((solver.shape[1] if not trans else solver.shape[0], columns.shape[1]), np.nan)
    if finite.any():
        x[:, finite] = solver._solve(columns[:, finite], trans, refine)
    return x


class _Owned:
    """An array's memory lent together with its owner: an array made from it keeps the owner alive,
    as the arrays of SciPy's SuperLU keep their factorization alive."""

    def __init__(self, owner, array):
        self._owner = owner
        self._array = array
        self.__array_interface__ = array.__array_interface__


class SuperLU:
    """What kelsparse.splu returns: the factorization with SciPy's SuperLU interface (shape, nnz,
    perm_r, perm_c, L, U, solve). solve is one plain solve, as SciPy's; solve(rhs, refine=True)
    refines iteratively and leaves the backward errors in .solver.backward_errors."""

    def __init__(self, solver, shape, dtype):
        self._solver = solver
        self.shape = shape
        self._dtype = dtype
        self._factors = None

    @property
    def nnz(self):
        """Entries of the factor storage, as the solver's factorization returned it (INFO(4) less the
        stored matrix): the entries of L and U, the dense full parts counted whole."""
        if self._solver is None:
            return 0
        return self._solver.statistics()["factor_storage"]

    def _parts(self):
        if self._factors is None:
            if self._solver is None:
                empty = sp.csc_matrix((0, 0), dtype=self._dtype)
                self._factors = (empty, empty.copy(), np.zeros(0, np.int32), np.zeros(0, np.int32))
            else:
                L, U, perm_r, perm_c = self._solver.factors()
                self._factors = (L.astype(self._dtype), U.astype(self._dtype), perm_r, perm_c)
        return self._factors

    @property
    def L(self):
        """Unit lower triangular L (CSC) of Pr A Pc = L U (see Solver.factors)."""
        return self._parts()[0]

    @property
    def U(self):
        """Upper triangular U (CSC) of Pr A Pc = L U."""
        return self._parts()[1]

    @property
    def perm_r(self):
        """Row permutation: Pr[perm_r[i], i] = 1. The array keeps this object alive."""
        return np.asarray(_Owned(self, self._parts()[2]))

    @property
    def perm_c(self):
        """Column permutation: Pc[j, perm_c[j]] = 1. The array keeps this object alive."""
        return np.asarray(_Owned(self, self._parts()[3]))

    @property
    def solver(self):
        """The Solver behind it (backward errors, rank, statistics, plot); None for a 0 x 0 matrix."""
        return self._solver

    def solve(self, rhs, trans="N", refine=False):
        """x with A x = rhs ('N') or A^T x = rhs ('T'; 'H' is the same for a real matrix); rhs a 1-D or
        2-D array, the solution of its shape. One plain solve (JOB 1), as SciPy's; refine=True
        refines iteratively and computes the backward errors and the forward error estimate
        (JOB 4; see Solver.solve)."""
        if not isinstance(rhs, np.ndarray):
            raise TypeError(f"argument 1 must be numpy.ndarray, not {type(rhs).__name__}")
        if trans not in ("N", "T", "H"):
            raise ValueError("trans must be N, T, or H")
        if rhs.ndim > 2:
            raise ValueError("object too deep for desired array")
        if not np.can_cast(rhs.dtype, self._dtype, "safe"):
            raise TypeError(f"Cannot cast array data from dtype('{rhs.dtype}') to dtype('{self._dtype}') "
                            "according to the rule 'safe'")
        if rhs.shape[0] != self.shape[0]:
            raise ValueError("b is of incompatible size")
        if self._solver is None:
            return rhs.astype(self._dtype)
        solver = self._solver
        if rhs.ndim == 1 and not refine and solver._plain_solve_ready():
            # The common call, one vector and one plain solve, without the 2-D layout's steps.
            b = rhs.astype(np.float64, copy=False)
            if np.isfinite(b).all():
                x, result, _ = solver._core.solve(b, 1, trans != "N", _ONE_SOLVE)
                solver._plain_solve_result(result)
                return x.astype(self._dtype, copy=False)
        columns = rhs.reshape(rhs.shape[0], -1).astype(np.float64, copy=False)
        x = _solve_columns(self._solver, columns, trans != "N", bool(refine))
        return x.reshape(rhs.shape).astype(self._dtype, copy=False)


def _square_csc_or_csr(A):
    """A as SciPy's spsolve and splu take it: CSC or CSR as given, anything else made CSC, duplicates
    summed, in its floating dtype. Complex matrices and linear operators are refused."""
    _refuse_operator(A)
    sparse = sp.issparse(A)
    if sparse:  # before anything of its size is made
        _refuse_too_large(A.shape, A.nnz)
    if not (sp.isspmatrix_csc(A) or sp.isspmatrix_csr(A)):
        A = sp.csc_matrix(A)
    _refuse_complex("A", A.dtype)
    if not sparse:
        _refuse_too_large(A.shape, A.nnz)
    if not A.has_canonical_format:
        A = A.copy()
        A.sum_duplicates()
    return A.astype(_float_dtype(A.dtype), copy=False)


# The start of a server process, weighed with the distributed engine's start when splu and spsolve
# choose where to solve.
_SERVER_START_SECONDS = 0.1
_PIVOT_THRESHOLD = 0.1  # Solver's default threshold u
_PARTIAL_PIVOTING = 1.0  # u = 1: every entry of L at most 1 in magnitude


def _placement(A, server, engine):
    """(server, reason): where splu and spsolve solve. server=None leaves it to the rule of auto: a
    server when the distributed engine's expected time, its job's start and the server's included,
    is below the native engine's in this process; in this process otherwise."""
    if server is not None:
        return bool(server), "server: asked for" if server else "in process: asked for"
    if engine == "native":
        return False, "in process: the native engine asked for"
    if engine == "mumps":
        return True, "server: the distributed engine asked for"
    # A is CSC or CSR and square: its lines as they are (the rule's facts are those of A^T too).
    choice, reason = _core.engine_choice(A.shape[0], A.indptr, A.indices,
                                         _core.ENGINE_START_SECONDS + _SERVER_START_SECONDS)
    return choice == "mumps", ("server: " if choice == "mumps" else "in process: ") + reason


def _quiet_solver(A, server, engine, ranks, hosts, pivot_threshold=_PIVOT_THRESHOLD, progress=None):
    """A factorized Solver for splu and spsolve, or None when A is singular (no entries, or a rank
    below its order), as SciPy finds it exactly singular. With server=None the rule of auto places
    it; a server that cannot be reached then leaves it in this process."""
    if A.nnz == 0:
        return None
    in_server, placement = _placement(A, server, engine)
    try:
        solver = Solver(A, server=in_server, engine=engine if in_server else "native", ranks=ranks, hosts=hosts,
                        pivot_threshold=pivot_threshold, progress=progress)
    except ServerUnavailableError as error:
        if server is not None:
            raise
        solver = Solver(A, engine="native", pivot_threshold=pivot_threshold, progress=progress)
        placement = f"in process: the server could not be reached ({error})"
    solver.placement = placement
    solver._warn = False
    solver.factorize()
    if not solver._full_rank():
        solver.close()
        return None
    return solver


def splu(A, permc_spec=None, diag_pivot_thresh=None, relax=None, panel_size=None, options=None, server=None,
         engine="auto", ranks=None, hosts=None, progress=None):
    """Like scipy.sparse.linalg.splu: factorizes the square A and returns a SuperLU object with
    .solve(rhs, trans), .shape, .nnz, .L, .U, .perm_r and .perm_c. A singular matrix raises
    RuntimeError, a matrix that is not square ValueError, as SciPy's. SciPy's ordering options are
    accepted and not used: KelSparse chooses its own ordering. diag_pivot_thresh is the threshold u
    of threshold pivoting (Solver's pivot_threshold); by default 0.1, and 1 (partial pivoting, every
    entry of L at most 1) for a float32 A, whose factors are rounded to float32: their rounding
    errors grow with the entries of L.

    server: None (the default) lets the rule of auto place the solver: in a server with the
    distributed engine where its expected time, its job's start and the server process's start
    included, is below the native engine's in this process (large 2-D and 3-D meshes), in this
    process otherwise (and when no server can be reached); True always a server, False always this
    process. .solver.placement says where and why, .solver.engine_reason which engine served.
    engine, ranks, hosts and progress are Solver's."""
    A = _square_csc_or_csr(A)
    if A.shape[0] != A.shape[1]:
        raise ValueError("can only factor square matrices")
    if A.shape[0] == 0:
        return SuperLU(None, A.shape, A.dtype)
    if diag_pivot_thresh is not None:
        threshold = float(diag_pivot_thresh)
    else:
        threshold = _PARTIAL_PIVOTING if A.dtype == np.float32 else _PIVOT_THRESHOLD
    solver = _quiet_solver(A, server, engine, ranks, hosts, threshold, progress)
    if solver is None:
        raise RuntimeError(_EXACTLY_SINGULAR)
    return SuperLU(solver, A.shape, A.dtype)


def spsolve(A, b, permc_spec=None, use_umfpack=True, server=None, engine="auto", ranks=None, hosts=None,
            refine=False, progress=None):
    """Like scipy.sparse.linalg.spsolve: x with A x = b for a square A. A vector b (1-D, or n x 1,
    dense or sparse) gives a 1-D array, a 2-D array b a 2-D array, a sparse b of several columns a
    sparse matrix of A's format (CSC unless A is CSR). A singular A warns MatrixRankWarning and gives
    NaN (a sparse b: RuntimeError), as SciPy's. permc_spec and use_umfpack are accepted and not
    used; server, engine, ranks, hosts and progress are splu's. One plain solve, as SciPy's;
    refine=True refines iteratively (JOB 4)."""
    A = _square_csc_or_csr(A)
    b_is_sparse = sp.issparse(b)
    if not b_is_sparse:
        b = np.asarray(b)
    _refuse_complex("b", b.dtype)
    b_is_vector = b.ndim == 1 or (b.ndim == 2 and b.shape[1] == 1)
    result_dtype = np.promote_types(A.dtype, b.dtype)
    A = A.astype(result_dtype, copy=False)
    M, N = A.shape
    if M != N:
        raise ValueError("matrix must be square (has shape %s)" % ((M, N),))
    if M != b.shape[0]:
        raise ValueError("matrix - rhs dimension mismatch (%s - %s)" % (A.shape, b.shape[0]))
    if b_is_vector and b_is_sparse:
        b = b.toarray()
        b_is_sparse = False
    if not b_is_sparse:
        if b.ndim > 2:
            raise ValueError("object too deep for desired array")
        solver = _quiet_solver(A, server, engine, ranks, hosts, progress=progress) if N > 0 else None
        if solver is None and N > 0:
            warnings.warn("Matrix is exactly singular", MatrixRankWarning, stacklevel=2)
            x = np.full(b.shape, np.nan, dtype=result_dtype)
        elif solver is None:
            x = np.zeros(b.shape, dtype=result_dtype)
        else:
            with solver:
                columns = b.reshape(N, -1).astype(np.float64, copy=False)
                x = _solve_columns(solver, columns, False, refine).reshape(b.shape).astype(result_dtype)
        return x.ravel() if b_is_vector else x
    lu = splu(A, server=server, engine=engine, ranks=ranks, hosts=hosts, progress=progress)
    b = sp.csc_matrix(b) if not sp.isspmatrix_csc(b) else b
    data, rows, cols = [], [], []
    for j in range(b.shape[1]):
        xj = lu.solve(b[:, [j]].toarray().ravel().astype(result_dtype), refine=refine)
        w = np.flatnonzero(xj)
        rows.append(w)
        cols.append(np.full(w.shape[0], j, dtype=int))
        data.append(np.asarray(xj[w], dtype=A.dtype))
    if lu.solver is not None:
        lu.solver.close()
    return A.__class__((np.concatenate(data) if data else np.zeros(0, A.dtype),
                        (np.concatenate(rows) if rows else np.zeros(0, int),
                         np.concatenate(cols) if cols else np.zeros(0, int))),
                       shape=b.shape, dtype=A.dtype)


NO_SOLUTION_BACKWARD_ERROR = _core.NO_SOLUTION_BACKWARD_ERROR
