"""The engines behind Solver, splu and spsolve: the native block-triangular solver and the server's
distributed multifrontal engine (MUMPS over MPI), chosen by name or by engine="auto" from the
structure of A; which served and why; refinement's backward errors bound the residuals."""

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.linalg import MatrixRankWarning

import kelsparse
from conftest import convection_diffusion_2d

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
    ("grid", "auto", "mumps"),
    ("unsymmetric", "native", "native"),
    ("unsymmetric", "mumps", "mumps"),
    ("unsymmetric", "auto", "native"),
]
MATRICES = {"grid": lambda: grid_3d(13), "unsymmetric": lambda: small_unsymmetric(300)}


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
    A = grid_3d(13).tocsc()
    b = A @ np.ones(A.shape[0])
    lu = kelsparse.splu(A)  # in this process: the native engine
    assert lu.solver.engine == "native"
    lu.solver.close()
    lu = kelsparse.splu(A, server=True)
    server_solvers.process_ids.append(lu.solver.process_id)
    assert lu.solver.engine == "mumps", lu.solver.engine_reason
    assert lu.nnz >= A.nnz
    x = lu.solve(b)
    assert scaled_residual(A, x, b) <= residual_limit(A, lu.solver.backward_errors)
    lu.solver.close()
    assert np.allclose(kelsparse.spsolve(A, b, server=True), 1.0, rtol=0, atol=1e-10)


def test_a_singular_matrix_through_the_distributed_engine_is_singular_to_spsolve(server_solvers):
    A = grid_3d(6).tolil()
    A[5, :] = A[4, :]  # two equal rows
    A = A.tocsc()
    with pytest.warns(MatrixRankWarning):
        x = kelsparse.spsolve(A, np.ones(A.shape[0]), server=True, engine="mumps")
    assert np.all(np.isnan(x))
