"""The Solver in this process: solutions against SciPy's, rectangular and rank-deficient matrices,
refactorization, bad inputs and kernel errors."""

import os
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import kelsparse
from conftest import (GENERATED, REAL_SQUARE, agreement_limit, convection_diffusion_2d, real_matrix, relative_difference,
                      scipy_error_estimate)

EPS = np.finfo(float).eps


def check_against_scipy(A, solver):
    """A x = b, A^T x = b and two right-hand sides at once, each against SciPy's splu."""
    n = A.shape[0]
    rng = np.random.default_rng(11)
    b = A @ np.linspace(1.0, 2.0, n)
    B = rng.standard_normal((n, 2))
    reference = sla.splu(sp.csc_matrix(A))
    for trans, rhs in ((False, b), (True, b), (False, B)):
        x = solver.solve(rhs, trans=trans)
        expected = reference.solve(rhs, trans="T" if trans else "N")
        assert x.shape == expected.shape
        estimate = np.max(solver.forward_error)
        scipy_error = scipy_error_estimate(A, reference, rhs, expected, "T" if trans else "N")
        assert relative_difference(x, expected) <= agreement_limit(estimate, scipy_error), (trans, estimate)
        # Refinement leaves a componentwise backward error of a few units of rounding.
        assert np.all(np.sum(solver.backward_errors, axis=0) <= 1e3 * EPS)


@pytest.mark.parametrize("name", sorted(GENERATED))
def test_generated_matrices_match_scipy(name):
    A = GENERATED[name]()
    check_against_scipy(A, kelsparse.Solver(A))


@pytest.mark.parametrize("name", REAL_SQUARE)
def test_real_matrices_match_scipy(name):
    A = real_matrix(name)
    check_against_scipy(A, kelsparse.Solver(A))


@pytest.mark.parametrize("fmt", ["csr", "csc", "coo", "lil", "dok", "bsr", "dia", "array"])
def test_any_sparse_format_and_integer_values(fmt):
    A = GENERATED["convdiff2d_15"]()
    given = sp.csr_array(A) if fmt == "array" else A.asformat(fmt)
    b = np.ones(A.shape[0])
    assert relative_difference(kelsparse.Solver(given).solve(b), sla.spsolve(A.tocsc(), b)) <= 1e-12
    integers = sp.diags([np.full(5, 3), np.ones(4, dtype=np.int64)], [0, 1], dtype=np.int64).asformat(fmt)
    x = kelsparse.Solver(integers).solve(np.full(5, 3.0))
    assert np.allclose(integers @ x, 3.0, rtol=0, atol=10 * EPS)


def test_rectangular_systems():
    rng = np.random.default_rng(5)
    tall = sp.vstack([random_full_rank(40, rng), sp.random(25, 40, density=0.2, random_state=rng)]).tocsr()
    x0 = np.linspace(-1.0, 1.0, 40)
    solver = kelsparse.Solver(tall)
    assert solver.shape == (65, 40)
    x = solver.solve(tall @ x0)  # consistent: the solution is x0
    assert relative_difference(x, x0) <= 1e-12
    assert solver.forward_error is None  # estimated for square matrices only
    wide = tall.T.tocsr()
    y = kelsparse.Solver(wide).solve(wide @ np.ones(65))
    assert y.shape == (65,)
    assert np.max(np.abs(wide @ y - wide @ np.ones(65))) <= 1e-12 * np.max(np.abs(wide @ np.ones(65)))
    y = kelsparse.Solver(tall).solve(tall.T @ np.ones(65), trans=True)
    assert np.max(np.abs(tall.T @ y - tall.T @ np.ones(65))) <= 1e-12 * np.max(np.abs(tall.T @ np.ones(65)))


def random_full_rank(n, rng):
    return sp.random(n, n, density=0.1, random_state=rng) + sp.eye(n) * 5


@pytest.mark.parametrize("name", ["lp_afiro", "lp_e226", "Groebner_id2003_aug"])
def test_real_rectangular_matrices(name):
    A = real_matrix(name)
    solver = kelsparse.Solver(A)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kelsparse.KelSparseWarning)  # these are rank deficient
        solver.factorize()
    rank, rows, columns = solver.rank()
    assert sorted(rows) == list(range(A.shape[0])) and sorted(columns) == list(range(A.shape[1]))
    assert rank <= min(A.shape)
    # The columns with a pivot are independent: the submatrix of the rows and columns that carry
    # the rank has full rank.
    core = A[rows[:rank]][:, columns[:rank]].toarray()
    assert np.linalg.matrix_rank(core) == rank


@pytest.mark.parametrize("case", ["dependent column", "zero row and column", "structurally singular"])
def test_rank_deficiency_warns_and_rank_lists_the_dependent_rows_and_columns(case):
    A = GENERATED["random_300"]().tolil()
    n = A.shape[0]
    if case == "dependent column":
        A[:, 17] = A[:, 3] * 2.0
    elif case == "zero row and column":
        A[40, :] = 0
        A[:, 40] = 0
    else:
        A[:, 5] = 0  # column 5 empty, so row 5 cannot be matched either
    A = A.tocsr()
    solver = kelsparse.Solver(A, zero_tolerance=n * EPS * abs(A).max() * 10)
    with pytest.warns(kelsparse.KelSparseWarning, match="rank"):
        solver.factorize()
    rank, rows, columns = solver.rank()
    assert rank == n - 1
    assert np.all(np.diff(rows[:rank]) > 0) and np.all(np.diff(columns[:rank]) > 0)
    assert sorted(rows) == list(range(n)) and sorted(columns) == list(range(n))
    if case == "zero row and column":
        assert rows[-1] == 40 and columns[-1] == 40
    if case == "structurally singular":
        assert columns[-1] == 5
    assert solver.statistics()["rank"] == n - 1


def test_refactorize_same_pattern():
    A = GENERATED["convdiff2d_15"]()
    B = A.copy()
    B.data = B.data * np.linspace(1.0, 1.5, B.nnz)
    b = np.ones(A.shape[0])
    solver = kelsparse.Solver(A).factorize()
    # The same positions in another format and entry order.
    shuffled = B.tocoo()
    order = np.random.default_rng(2).permutation(shuffled.nnz)
    given = sp.coo_matrix((shuffled.data[order], (shuffled.row[order], shuffled.col[order])), shape=B.shape)
    solver.refactorize(given)
    assert relative_difference(solver.solve(b), sla.spsolve(B.tocsc(), b)) <= 1e-12
    # Values in the order of pattern().
    rows, columns = solver.pattern()
    solver.refactorize(np.asarray(A[rows, columns]).ravel())
    assert relative_difference(solver.solve(b), sla.spsolve(A.tocsc(), b)) <= 1e-12


def test_refactorize_refuses_another_pattern_or_shape():
    A = GENERATED["convdiff2d_15"]()
    solver = kelsparse.Solver(A).factorize()
    moved = A.tolil()
    moved[0, A.shape[1] - 1] = 1.0
    with pytest.raises(ValueError, match="different pattern"):
        solver.refactorize(moved.tocsr())
    with pytest.raises(ValueError, match="225 x 224"):
        solver.refactorize(A[:, :-1])
    with pytest.raises(ValueError, match="values given"):
        solver.refactorize(np.ones(A.nnz - 1))


def test_kernel_error_raises_one_exception_class_with_status_and_text():
    A = upper_bidiagonal_with_values()
    solver = kelsparse.Solver(A).factorize()
    values = A.tocoo().data.copy()
    rows, columns = solver.pattern()
    values[(rows == 2) & (columns == 2)] = 0.0  # the stored pivot sequence meets a zero diagonal
    with pytest.raises(kelsparse.KelSparseError) as raised:
        solver.refactorize(values)
    assert raised.value.status == -7 and raised.value.phase == "factorize"
    assert raised.value.text and str(raised.value.status) in str(raised.value)
    assert isinstance(raised.value, RuntimeError)  # as SciPy's splu raises for a singular matrix


def upper_bidiagonal_with_values():
    return GENERATED["upper_bidiagonal_50"]().tocoo()


BAD_INPUTS = [
    ("complex matrix", lambda: kelsparse.Solver(sp.eye(3, dtype=complex)), TypeError, "complex"),
    ("strings", lambda: kelsparse.Solver(np.array([["a"]])), TypeError, "numbers"),
    ("empty", lambda: kelsparse.Solver(sp.csr_matrix((0, 0))), ValueError, "empty"),
    ("no entries", lambda: kelsparse.Solver(sp.csr_matrix((3, 3))), ValueError, "no entries"),
    ("not finite", lambda: kelsparse.Solver(sp.diags([1.0, np.nan])), ValueError, "finite"),
    ("one dimension", lambda: kelsparse.Solver(np.ones(3)), ValueError, "two-dimensional"),
    ("b too short", lambda: kelsparse.Solver(sp.eye(3)).solve(np.ones(2)), ValueError, "needs 3 rows"),
    ("b complex", lambda: kelsparse.Solver(sp.eye(3)).solve(np.ones(3) * 1j), TypeError, "complex"),
    ("b three dimensions", lambda: kelsparse.Solver(sp.eye(3)).solve(np.ones((3, 1, 1))), ValueError, "shape"),
    ("b not finite", lambda: kelsparse.Solver(sp.eye(3)).solve(np.array([1, np.inf, 1])), ValueError, "finite"),
    ("trans of splu", lambda: kelsparse.splu(sp.eye(3, format="csc")).solve(np.ones(3), trans="X"), ValueError,
     "trans"),
    ("workdir missing", lambda: kelsparse.Solver(sp.eye(3), workdir="/nonexistent/dir"), ValueError, "directory"),
    ("engine not known", lambda: kelsparse.Solver(sp.eye(3), engine="fast"), ValueError, "engine must be one of"),
    ("ranks of the native engine", lambda: kelsparse.Solver(sp.eye(3), ranks=2), ValueError, "engine='mumps'"),
    ("hosts of the native engine", lambda: kelsparse.Solver(sp.eye(3), hosts="h"), ValueError, "engine='mumps'"),
    ("no ranks", lambda: kelsparse.Solver(sp.eye(3), engine="auto", ranks=0), ValueError, "ranks must be"),
    ("hosts missing", lambda: kelsparse.Solver(sp.eye(3), engine="auto", hosts="/nonexistent/hosts"), ValueError,
     "not a file"),
    ("distributed engine in process", lambda: kelsparse.Solver(sp.eye(3), engine="mumps"), ValueError,
     "cannot serve in process"),
    # The extension checks lengths itself: it never reads past an array handed to it directly.
    ("core b too short", lambda: kelsparse.Solver(sp.eye(3)).factorize()._core.solve(np.ones(2), 1, False, 1),
     ValueError, "b must have 3 entries"),
    ("core values too short", lambda: kelsparse.Solver(sp.eye(3))._core.factorize(np.ones(2)), ValueError,
     "one entry for each"),
    ("core lengths differ", lambda: kelsparse._core.SolverCore(3, 3, np.array([1, 2], dtype=np.int32),
     np.array([1], dtype=np.int32), np.ones(2), False, 0.0, ".", 0.1, 0.0, "native", 0, "", 0.0, ""), ValueError,
     "same length"),
]


@pytest.mark.parametrize("case, make, error, message", BAD_INPUTS, ids=[case[0] for case in BAD_INPUTS])
def test_bad_inputs_are_refused_with_a_clear_error(case, make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_closed_solver_refuses_calls():
    solver = kelsparse.Solver(sp.eye(3))
    solver.close()
    with pytest.raises(ValueError, match="closed"):
        solver.factorize()


def test_statistics():
    """The totals come from what the solver returned; the blocks, on request, from the kernel in this
    process, and the two agree."""
    A = GENERATED["random_300"]()
    solver = kelsparse.Solver(A)
    stats = solver.statistics()
    assert "blocks" not in stats
    assert stats["rank"] == stats["structural_rank"] == 300
    assert stats["entries"] == A.nnz
    assert stats["storage"] >= A.nnz and stats["factor_storage"] == stats["storage"] - A.nnz
    stats = solver.statistics(blocks=True)
    assert stats["blocks"] >= 1 + len(stats["general_blocks"]) - 1
    assert stats["triangular_columns"] + sum(b["order"] for b in stats["general_blocks"]) == 300
    assert stats["nontriangular_columns"] == sum(b["order"] for b in stats["general_blocks"])
    assert stats["sparse_pivots"] + stats["full_part_pivots"] + stats["triangular_columns"] == stats["rank"]
    assert stats["fill"] >= 1.0


class _NoFactorizationHere:
    """The solver's core, without the calls that factorize again in this process."""

    def __init__(self, core):
        self._core = core

    def __getattr__(self, name):
        if name in ("blocks_json", "picture", "factors"):
            raise AssertionError(f"{name}: factorized again in this process")
        return getattr(self._core, name)


def test_statistics_and_nnz_take_the_solver_s_figures_without_a_second_factorization():
    A = GENERATED["convdiff2d_15"]()
    lu = kelsparse.splu(A.tocsc())
    solver = lu.solver
    solver._core = _NoFactorizationHere(solver._core)
    assert lu.nnz == solver.statistics()["factor_storage"] > A.nnz
    assert solver.statistics()["rank"] == A.shape[0]


NO_SOLUTION_CASES = [
    # (what, A, b, has a solution)
    ("tall, consistent", np.array([[1.0, 0, 0], [0, 2, 0], [0, 0, 3], [1, 1, 1]]), [1.0, 2, 3, 3], True),
    ("tall, inconsistent", np.array([[1.0, 0, 0], [0, 2, 0], [0, 0, 3], [1, 1, 1]]), [1.0, 1, 1, 5], False),
    ("singular, consistent", np.array([[1.0, 2, 0], [2, 4, 0], [0, 0, 1]]), [3.0, 6, 1], True),
    ("singular, inconsistent", np.array([[1.0, 2, 0], [2, 4, 0], [0, 0, 1]]), [1.0, 0, 1], False),
    ("wide", np.array([[1.0, 1, 0, 0], [0, 1, 1, 1]]), [2.0, 3], True),
]


@pytest.mark.parametrize("what, A, b, solvable", NO_SOLUTION_CASES, ids=[c[0] for c in NO_SOLUTION_CASES])
def test_a_system_without_solution_is_not_a_solution(what, A, b, solvable):
    """Refinement leaves a backward error of a few units of rounding when b is in the range of A,
    and one of order 1 in the equations b cannot satisfy: far above the limit."""
    solver = kelsparse.Solver(sp.csr_matrix(A))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        x = solver.solve(np.array(b))
    no_solution = [w for w in caught if issubclass(w.category, kelsparse.NoSolutionWarning)]
    assert solver.has_solution is solvable
    assert len(no_solution) == (0 if solvable else 1)
    if solvable:
        assert solver.backward_errors[0] <= 10 * np.finfo(float).eps
        assert np.max(np.abs(A @ x - b)) <= 10 * np.finfo(float).eps * np.max(np.abs(b))
    else:
        assert solver.backward_errors[0] > kelsparse.NO_SOLUTION_BACKWARD_ERROR
        assert "no solution" in str(no_solution[0].message)


@pytest.mark.parametrize("what, A, b, solvable", NO_SOLUTION_CASES, ids=[c[0] for c in NO_SOLUTION_CASES])
def test_one_solve_without_refinement_names_a_non_solution_too(what, A, b, solvable):
    """Without refinement there is no backward error: the scaled residual judges, and it is of order
    1 in the equations b cannot satisfy, at rounding level otherwise."""
    solver = kelsparse.Solver(sp.csr_matrix(A))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        solver.solve(np.array(b), refine=False)
    no_solution = [w for w in caught if issubclass(w.category, kelsparse.NoSolutionWarning)]
    assert solver.has_solution is solvable
    assert len(no_solution) == (0 if solvable else 1)


def test_factors_of_a_matrix_without_full_rank_are_refused():
    for A in (sp.csr_matrix(np.array([[1.0, 2, 0], [2, 4, 0], [0, 0, 1]])), sp.csr_matrix(np.ones((3, 2)))):
        solver = kelsparse.Solver(A)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kelsparse.KelSparseWarning)
            with pytest.raises(ValueError, match="no L U factors of full rank"):
                solver.factors()


def test_factors_after_a_refactorization_are_those_of_the_new_values():
    """The factors read from the solver object are those its solves use: after a refactorization
    (the first factorization's pivots, new values) Pr A2 Pc = L U within gamma_n |L| |U| entry by
    entry, gamma_n = n eps / (1 - n eps), and L U differs from the first factorization's product."""
    A = convection_diffusion_2d(12).tocsc()
    n = A.shape[0]
    A2 = A.copy()
    A2.data = A.data * (1.0 + np.arange(A.nnz) % 7)
    solver = kelsparse.Solver(A).factorize()
    L1, U1, _, _ = solver.factors()
    L, U, perm_r, perm_c = solver.refactorize(A2).factors()
    Pr = sp.csc_matrix((np.ones(n), (perm_r, np.arange(n))), shape=(n, n))
    Pc = sp.csc_matrix((np.ones(n), (np.arange(n), perm_c)), shape=(n, n))
    difference = abs(Pr @ A2 @ Pc - L @ U).toarray()
    gamma = n * EPS / (1 - n * EPS)
    assert np.all(difference <= gamma * (abs(L) @ abs(U)).toarray())
    assert abs(L1 @ U1 - L @ U).max() > 0.5


def test_b_is_checked_before_the_factorization():
    solver = kelsparse.Solver(sp.eye(3))
    with pytest.raises(ValueError, match="needs 3 rows"):
        solver.solve(np.ones(4))
    assert solver._factorization is None


def test_a_matrix_too_large_for_the_machine_is_refused_before_it_is_converted():
    huge = sp.coo_matrix((2_000_000_000, 2_000_000_000))  # no arrays of that size behind it
    with pytest.raises(ValueError, match="is too large"):
        kelsparse.Solver(huge)
    for call in (kelsparse.Solver, kelsparse.splu, lambda A: kelsparse.spsolve(A, np.zeros(0))):
        with pytest.raises(ValueError, match="is too large"):
            call(sp.coo_matrix((300_000_000, 300_000_000)))


@pytest.mark.parametrize("call", ["factorize", "solve"])
def test_the_interpreter_lock_is_released_during_solver_calls(call):
    """With a switch interval longer than the test, a thread keeps the interpreter lock until it
    blocks or lets go of it: the main thread gets to run before the worker's call has ended only if
    the call releases the lock (for long enough that the waiting thread wakes: the calls here take
    milliseconds at least)."""
    import sys
    import threading
    from conftest import convection_diffusion_2d
    A = convection_diffusion_2d(100)
    solver = kelsparse.Solver(A)
    if call == "solve":
        solver.factorize()
    started, finished = threading.Event(), threading.Event()

    def work():
        started.set()
        # Twenty right-hand sides: a call long enough for the waiting thread to be scheduled on a busy machine.
        getattr(solver, call)(*([np.ones((A.shape[0], 20))] if call == "solve" else []))
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        ran_during_call = not finished.is_set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_call


def test_in_process_solver_logs_under_the_state_directory_and_keeps_the_current_one(tmp_path):
    """The in-process object logs into its own working directory without changing the process's:
    the caller's directory and its relative paths stay as they were, and no log appears in it."""
    before = os.getcwd()
    solver = kelsparse.Solver(GENERATED["convdiff2d_15"]())
    assert os.getcwd() == before
    solver.solve(np.ones(solver.shape[0]))
    solver.rank()
    assert os.getcwd() == before
    assert not (tmp_path / "KelSparseExe.out").exists()
    log = tmp_path / "state" / "kelsparse" / "KelSparseExe.out"
    assert "KS30BD: factorize min" in log.read_text()
    workdir = tmp_path / "work"
    workdir.mkdir()
    kelsparse.Solver(sp.eye(3), workdir=workdir).factorize()
    assert os.getcwd() == before
    assert (workdir / "KelSparseExe.out").exists()
    assert kelsparse.Solver(sp.eye(3)).engine_reason == "native: asked for"
    assert kelsparse.Solver(sp.eye(3), engine="auto").engine_reason == \
        "native: in process (the distributed engine runs in the server)"


def test_long_calls_show_progress(monkeypatch, capsys):
    """A call that runs past the progress threshold is reported by phase, at its end with done=True
    (the threshold set to 0 makes every call that slow); a callback gets the reports instead of the
    line on standard error, progress=True writes that line whatever standard error is, False
    nothing, and the default nothing when standard error is no terminal."""
    from kelsparse import _solver
    monkeypatch.setattr(_solver, "_PROGRESS_AFTER", 0.0)
    monkeypatch.setattr(_solver, "_PROGRESS_EVERY", 0.001)
    A = convection_diffusion_2d(20)
    reports = []
    solver = kelsparse.Solver(A, progress=lambda phase, seconds, done: reports.append((phase, seconds, done)))
    solver.solve(A @ np.ones(A.shape[0]))
    finished = [phase for phase, _, done in reports if done]
    assert finished == ["start", "analyse", "factorize", "solve"]
    assert all(seconds >= 0 for _, seconds, _ in reports)
    assert capsys.readouterr().err == ""
    kelsparse.splu(A, progress=True)
    err = capsys.readouterr().err
    for phase in ("start", "analyse", "factorize"):
        assert f"kelsparse: {phase} took " in err
    kelsparse.splu(A, progress=False)
    kelsparse.splu(A)  # standard error is captured: no terminal
    assert capsys.readouterr().err == ""
    with pytest.raises(TypeError, match="progress must be"):
        kelsparse.Solver(A, progress="yes")
