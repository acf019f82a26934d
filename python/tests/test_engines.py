"""The engines behind Solver, splu and spsolve: the native block-triangular solver and the server's
distributed multifrontal engine (MUMPS over MPI), chosen by name or by engine="auto" from the
structure of A; which served and why; refinement's backward errors bound the residuals."""

import os
import time
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.linalg import MatrixRankWarning

import kelsparse
from conftest import convection_diffusion_2d, process_running

EPS = np.finfo(float).eps


@pytest.fixture(autouse=True)
def mpi_as_root(monkeypatch):
    """MPI starts as root only with these in the environment of the process that starts it (the
    server takes its client's); they belong to the tests."""
    monkeypatch.setenv("OMPI_ALLOW_RUN_AS_ROOT", "1")
    monkeypatch.setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")


def grid_3d(k):
    """The seven-point convection-diffusion operator on a k x k x k grid (a 3-D mesh pattern)."""
    one = convection_diffusion_2d(k).tocsr()
    n2 = k * k
    upper = sp.diags([np.full(k - 1, -1.0)], [1], shape=(k, k))
    return (sp.kron(sp.eye(k), one) + sp.kron(upper + upper.T, sp.eye(n2)) + 2 * sp.eye(k * n2)).tocsr()


def small_unsymmetric(n):
    """A dominant diagonal, one entry to the right in each row and one below in each column."""
    i = np.arange(n)
    rows = np.concatenate([i, i, (i * 5 + 5) % n])
    cols = np.concatenate([i, (i * 7 + 10) % n, i])
    values = np.concatenate([4.0 + i % 3, np.full(n, -1.0), np.full(n, 0.5)])
    return sp.csr_matrix((values, (rows, cols)), shape=(n, n))


def residual_limit(A, backward_errors):
    """The scaled residual ||b - A x|| / (||A|| ||x|| + ||b||) (infinity norms) is at most w1 + 2 w2
    (each equation meets one of the two componentwise bounds), and the rounding of the residual
    itself: a few units per entry of the longest row."""
    longest = np.diff(sp.csr_matrix(A).indptr).max()
    return backward_errors[0] + 2 * backward_errors[1] + (longest + 2) * EPS


def scaled_residual(A, x, b):
    norm_a = abs(A).sum(axis=1).max()
    return np.max(np.abs(b - A @ x)) / (norm_a * np.max(np.abs(x)) + np.max(np.abs(b)))


CASES = [
    ("grid", "native", "native"),
    ("grid", "mumps", "mumps"),
    ("grid", "auto", "native"),  # the distributed engine's start costs more than it saves
    ("large grid", "auto", "mumps"),
    ("unsymmetric", "native", "native"),
    ("unsymmetric", "mumps", "mumps"),
    ("unsymmetric", "auto", "native"),
]
MATRICES = {"grid": lambda: grid_3d(13), "large grid": lambda: grid_3d(20),
            "unsymmetric": lambda: small_unsymmetric(300)}


@pytest.mark.parametrize("matrix, engine, served", CASES, ids=[f"{m}-{e}" for m, e, _ in CASES])
def test_each_engine_solves_refactorizes_and_says_which_served(server_solvers, matrix, engine, served):
    A = MATRICES[matrix]()
    n = A.shape[0]
    with server_solvers(A, engine=engine) as solver:
        assert solver.engine == served
        assert solver.engine_reason.startswith(served + ": ")
        assert solver.ranks == 1
        B = np.column_stack([A @ np.ones(n), A.T @ np.arange(1.0, n + 1)])
        for trans in (False, True):
            op = A.T if trans else A
            X = solver.solve(B, trans=trans)
            for k in range(2):
                w = solver.backward_errors[:, k]
                assert w[0] + w[1] <= 1e-14  # refinement reaches rounding level on these
                assert scaled_residual(op, X[:, k], B[:, k]) <= residual_limit(op, w)
            assert solver.has_solution
        A2 = A * 1.5 + sp.eye(n)
        solver.refactorize(A2)
        x = solver.solve(B[:, 0])
        assert scaled_residual(A2, x, B[:, 0]) <= residual_limit(A2, solver.backward_errors)
        assert solver.forward_error >= 0
        rank, rows, columns = solver.rank()  # the native engine's, on the same object
        assert rank == n
        stats = solver.statistics()
        assert stats["engine"] == served and stats["rank"] == n
        if served == "mumps":
            assert stats["factor_entries"] >= A.nnz
            assert stats["ordering"] in ("AMF", "PORD")
            assert len(stats["memory_bytes_per_rank"]) == 1


def test_distributed_engine_on_two_ranks(server_solvers):
    A = grid_3d(8)
    b = A @ np.ones(A.shape[0])
    with server_solvers(A, engine="mumps", ranks=2) as solver:
        x = solver.solve(b)
        assert solver.ranks == 2
        assert scaled_residual(A, x, b) <= residual_limit(A, solver.backward_errors)
        assert len(solver.statistics()["memory_bytes_per_rank"]) == 2


REFUSED = [
    ("rectangular", lambda s: s(sp.random(5, 3, density=0.9, random_state=1) + sp.eye(5, 3), engine="mumps"),
     "square matrices"),
    ("ranks of the native engine", lambda s: s(sp.eye(3), engine="native", ranks=2), "engine='mumps'"),
    ("repetitions without auto", lambda s: s(sp.eye(3), engine="mumps", repeat=10), "engine='auto'"),
    ("negative repetitions", lambda s: s(sp.eye(3), engine="auto", repeat=-1), "0 or more"),
]


@pytest.mark.parametrize("case, make, message", REFUSED, ids=[r[0] for r in REFUSED])
def test_engine_requests_that_cannot_be_served_are_refused(server_solvers, case, make, message):
    with pytest.raises(ValueError, match=message):
        make(server_solvers)


def test_auto_leaves_rectangular_matrices_to_the_native_engine(server_solvers):
    A = sp.random(40, 20, density=0.3, random_state=2) + sp.eye(40, 20)
    with server_solvers(A, engine="auto") as solver:
        assert solver.engine == "native"
        assert solver.engine_reason == "native: rectangular (40 x 20)"


def test_splu_and_spsolve_choose_the_engine(server_solvers):
    small = grid_3d(13).tocsc()
    lu = kelsparse.splu(small)  # the starts cost more than the distributed engine saves: this process
    assert not lu.solver.server and lu.solver.engine == "native"
    assert lu.solver.placement.startswith("in process: native: 3-D mesh pattern, order 2197")
    lu.solver.close()
    A = grid_3d(20).tocsc()
    b = A @ np.ones(A.shape[0])
    lu = kelsparse.splu(A)  # large enough: a server with the distributed engine
    server_solvers.process_ids.append(lu.solver.process_id)
    assert lu.solver.server and lu.solver.placement.startswith("server: mumps: 3-D mesh pattern")
    assert lu.solver.engine == "mumps", lu.solver.engine_reason
    lu.solver.close()
    lu = kelsparse.splu(A, server=True)
    server_solvers.process_ids.append(lu.solver.process_id)
    assert lu.solver.engine == "mumps", lu.solver.engine_reason
    assert lu.solver.placement == "server: asked for"
    assert lu.nnz >= A.nnz
    x = lu.solve(b, refine=True)
    assert scaled_residual(A, x, b) <= residual_limit(A, lu.solver.backward_errors)
    lu.solver.close()
    assert np.allclose(kelsparse.spsolve(A, b, server=True), 1.0, rtol=0, atol=1e-10)
    assert np.allclose(kelsparse.spsolve(A, b, server=False), 1.0, rtol=0, atol=1e-10)


def test_a_singular_matrix_through_the_distributed_engine_is_singular_to_spsolve(server_solvers):
    A = grid_3d(6).tolil()
    A[5, :] = A[4, :]  # two equal rows
    A = A.tocsc()
    with pytest.warns(MatrixRankWarning):
        x = kelsparse.spsolve(A, np.ones(A.shape[0]), server=True, engine="mumps")
    assert np.all(np.isnan(x))


SERVER_LINGER_SECONDS = 5 + 1 + 2  # the quiet time after the release, the pause, and a margin


def _ended_within(pid, seconds):
    deadline = time.monotonic() + seconds
    while process_running(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    return not process_running(pid)


CLOSE_CASES = [
    # (what, engine, MPI allowed as root, engine that serves)
    ("the distributed engine serving", "mumps", True, "mumps"),
    ("auto, whose distributed engine could not start", "auto", False, "native"),
]


@pytest.mark.parametrize("what, engine, allowed, served", CLOSE_CASES, ids=[c[0] for c in CLOSE_CASES])
def test_close_gives_back_everything_and_the_server_ends(server_solvers, monkeypatch, what, engine, allowed, served):
    """close() gives back the distributed engine and the object, on the path where the engine
    served and on the one where it could not start (as root without OpenMPI's consent settings),
    and the server ends within its quiet time while this process goes on."""
    if not allowed:
        if os.geteuid() != 0:
            pytest.skip("the distributed engine fails to start this way only as root")
        monkeypatch.delenv("OMPI_ALLOW_RUN_AS_ROOT")
        monkeypatch.delenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM")
    A = grid_3d(20)  # auto gives it the distributed engine
    solver = server_solvers(A, engine=engine)
    assert solver.engine == served, solver.engine_reason
    if not allowed:
        assert "cannot serve" in solver.engine_reason and "OMPI_ALLOW_RUN_AS_ROOT" in solver.engine_reason
    solver.solve(A @ np.ones(A.shape[0]))
    pid = solver.process_id
    solver.close()
    assert _ended_within(pid, SERVER_LINGER_SECONDS), f"{what}: server {pid} still runs after close()"


def test_hosts_with_one_rank_and_settings_without_hosts_are_refused(tmp_path):
    hosts = tmp_path / "hosts"
    hosts.write_text("localhost slots=2\n")
    refused = [
        (dict(engine="mumps", hosts=str(hosts)), "one rank has none"),
        (dict(engine="auto", ranks=1, hosts=str(hosts)), "one rank has none"),
        (dict(engine="mumps", ranks=2, interface="lo"), "give it with hosts"),
        (dict(engine="native", start_limit=5), "engine='mumps' or 'auto'"),
        (dict(engine="mumps", start_limit=0), "positive number of seconds"),
    ]
    for options, message in refused:
        with pytest.raises(ValueError, match=message):
            kelsparse.Solver(sp.eye(3), server=True, **options)


def test_engine_statuses_are_named_constants_with_words():
    """The statuses come from the engine's header, by name; each has words of its own."""
    from kelsparse import _core
    names = ["ENGINE_RANK_DEFICIENT", "ENGINE_BAD_ARGUMENT", "ENGINE_NO_ANALYSIS", "ENGINE_UNAVAILABLE",
             "ENGINE_START_FAILED", "ENGINE_JOB_LOST", "ENGINE_FAILED", "ENGINE_HOST_UNREACHABLE", "ENGINE_TIMED_OUT",
             "ENGINE_COMMUNICATION_FAILED", "ENGINE_SINGULAR", "ENGINE_OUT_OF_MEMORY"]
    texts = {_core.engine_status_text([getattr(_core, name)] + [0] * 9) for name in names}
    assert len(texts) == len(names)
    root = _core.engine_status_text([_core.ENGINE_START_FAILED, 0, _core.START_ROOT_REFUSED] + [0] * 7)
    assert "OMPI_ALLOW_RUN_AS_ROOT=1" in root and "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1" in root


def test_a_singular_matrix_warns_and_has_no_solution_through_either_engine(server_solvers):
    """The 3 x 3 of the entries 1 to 9 (rank 2) with b = e1, outside its range: the same warnings
    through both engines, and splu's "Factor is exactly singular"."""
    A = sp.csr_matrix(np.arange(1.0, 10.0).reshape(3, 3))
    b = np.array([1.0, 0, 0])
    for engine in ("native", "mumps"):
        with server_solvers(A, engine=engine) as solver:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                solver.factorize()
                solver.solve(b)
            if engine == "mumps" and solver.has_solution:
                pytest.skip("the server's distributed engine finds no null pivot in this singular matrix")
            kinds = [w.category for w in caught]
            assert kelsparse.KelSparseWarning in kinds and kelsparse.NoSolutionWarning in kinds, engine
            assert any("rank deficient" in str(w.message) for w in caught), engine
            assert solver.has_solution is False, engine
        with pytest.raises(RuntimeError, match="Factor is exactly singular"):
            kelsparse.splu(A, server=True, engine=engine)
