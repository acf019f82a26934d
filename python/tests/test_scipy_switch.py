"""An existing SciPy script switches to KelSparse by changing its import: the same calls give
results of the same form and the same values."""

import importlib
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla
from scipy.sparse import SparseEfficiencyWarning
from scipy.sparse.linalg import LinearOperator

import kelsparse

from conftest import GENERATED, real_matrix, relative_difference

EPS = np.finfo(float).eps


def existing_script(module_name, A):
    """Written for SciPy; only the module it imports splu and spsolve from differs."""
    linalg = importlib.import_module(module_name)
    splu, spsolve = linalg.splu, linalg.spsolve
    n = A.shape[0]
    b = A @ np.linspace(1.0, 2.0, n)
    B = np.column_stack([b, np.arange(n, dtype=float)])
    lu = splu(sp.csc_matrix(A))
    return {
        "shape": lu.shape,
        "x": lu.solve(b),
        "xt": lu.solve(b, trans="T"),
        "X": lu.solve(B),
        "spsolve": spsolve(sp.csr_matrix(A), b),
        "spsolve column": spsolve(sp.csc_matrix(A), b.reshape(n, 1)),
        "spsolve matrix": spsolve(sp.csc_matrix(A), B),
        "spsolve sparse": spsolve(sp.csc_matrix(A), sp.csc_matrix(B)),
        "nnz": lu.nnz,
    }


@pytest.mark.parametrize("name", ["convdiff2d_15", "random_300", "west0067", "cage5", "arrow", "olm1000", "rajat19"])
def test_one_import_switches_from_scipy(name):
    A = GENERATED[name]() if name in GENERATED else real_matrix(name)
    ours = existing_script("kelsparse", A)
    theirs = existing_script("scipy.sparse.linalg", A)
    assert ours["shape"] == theirs["shape"]
    assert ours["nnz"] > 0
    # Two backward-stable solutions differ by at most about cond(A) times their backward errors.
    limit = max(1e-12, 1e3 * EPS * np.linalg.cond(A.toarray()))
    for key in ("x", "xt", "X", "spsolve", "spsolve column", "spsolve matrix", "spsolve sparse"):
        assert type(ours[key]) is type(theirs[key]) or (sp.issparse(ours[key]) and sp.issparse(theirs[key])), key
        assert ours[key].shape == theirs[key].shape, key
        mine = ours[key].toarray() if sp.issparse(ours[key]) else ours[key]
        reference = theirs[key].toarray() if sp.issparse(theirs[key]) else theirs[key]
        assert relative_difference(mine, reference) <= limit, key


# ---- side by side with SciPy: the same calls, the same outcome --------------------------------------



def _regular(fmt="csc"):
    """A small unsymmetric matrix of full rank, well conditioned."""
    A = sp.csc_matrix(np.array([[4.0, 1, 0, 0, 1], [1, 5, 2, 0, 0], [0, 1, 6, 1, 0], [2, 0, 1, 5, 1],
                                [0, 0, 0, 1, 3]]))
    return A.toarray() if fmt == "dense" else A.asformat(fmt)


SINGULAR = sp.csc_matrix(np.array([[1.0, 2, 0], [2, 4, 0], [0, 0, 1]]))
MATRICES = {
    "csc": _regular("csc"), "csr": _regular("csr"), "coo": _regular("coo"), "dense": _regular("dense"),
    "csc_array": sp.csc_array(_regular("csc")), "float32": _regular("csc").astype(np.float32),
    "integer": sp.csc_matrix(np.array([[2, 1, 0], [0, 3, 1], [1, 0, 4]])),
    "singular": SINGULAR, "all zero": sp.csc_matrix((3, 3)), "0 x 0": sp.csc_matrix((0, 0)),
    "not square": sp.csc_matrix(np.ones((3, 2))),
}


def _right_hand_sides(n):
    column = np.linspace(1.0, 2.0, n)
    two = np.column_stack([column, np.arange(n, dtype=float)])
    return {
        "1-D": column, "2-D column": column.reshape(n, 1), "2-D two columns": two, "2-D no column": np.ones((n, 0)),
        "list": list(column), "integer": np.arange(1, n + 1), "float32": column.astype(np.float32),
        "csc column": sp.csc_matrix(column.reshape(n, 1)), "csr column": sp.csr_matrix(column.reshape(n, 1)),
        "csc two columns": sp.csc_matrix(two), "csr two columns": sp.csr_matrix(two),
        "coo two columns": sp.coo_matrix(two), "csc_array two columns": sp.csc_array(two),
        "wrong length": np.ones(n + 1), "one row": np.ones((1, n)), "three dimensions": np.ones((n, 1, 1)),
        "not finite": np.where(np.arange(n) == 0, np.nan, 1.0),
        "complex": column * 1j,
    }


def _outcome(call):
    """(form, value, warning classes): form is the result's type, shape and dtype (and format), or
    the class of the exception raised. SciPy's advice on formats it prefers is left out: KelSparse
    takes every format alike."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.simplefilter("ignore", SparseEfficiencyWarning)
        try:
            value = call()
        except Exception as error:  # noqa: BLE001 - the class is what is compared
            return ("raises", type(error)), None, [w.category for w in caught]
    if isinstance(value, np.ndarray) or sp.issparse(value):
        form = (type(value), value.shape, value.dtype, value.format if sp.issparse(value) else None)
    else:
        form = ("object",)  # a factorization object, compared by its attributes
    return form, value, [w.category for w in caught]


# Where KelSparse differs on purpose: it solves real systems and refuses complex ones (SciPy solves
# them).
COMPLEX = {("complex", None)}


def _compare(ours, theirs, case):
    (our_form, our_value, our_warnings), (their_form, their_value, their_warnings) = ours, theirs
    assert our_form == their_form, case
    assert our_warnings == their_warnings, case
    if our_value is None:
        return
    mine = our_value.toarray() if sp.issparse(our_value) else np.asarray(our_value)
    reference = their_value.toarray() if sp.issparse(their_value) else np.asarray(their_value)
    assert np.array_equal(np.isnan(mine), np.isnan(reference)), case
    finite = ~np.isnan(reference)
    if finite.any():
        # Two backward-stable solutions of these well-conditioned systems (condition below 10)
        # agree to a few hundred units of the working precision (single precision for float32).
        eps = np.finfo(reference.dtype).eps if reference.dtype.kind == "f" else np.finfo(float).eps
        scale = max(1.0, np.max(np.abs(reference[finite])))
        assert np.max(np.abs(mine[finite] - reference[finite])) <= 300 * eps * scale, case


@pytest.mark.parametrize("matrix", list(MATRICES))
def test_spsolve_side_by_side_with_scipy(matrix):
    A = MATRICES[matrix]
    for name, b in _right_hand_sides(A.shape[0]).items():
        case = (matrix, name)
        theirs = _outcome(lambda: sla.spsolve(A, b))
        ours = _outcome(lambda: kelsparse.spsolve(A, b))
        if name == "complex":
            if theirs[0][0] == "raises":
                assert ours[0][0] == "raises", case
            else:
                assert ours[0] == ("raises", TypeError), case
            continue
        _compare(ours, theirs, case)


@pytest.mark.parametrize("matrix", list(MATRICES))
def test_splu_side_by_side_with_scipy(matrix):
    A = MATRICES[matrix]
    theirs, ours = _outcome(lambda: sla.splu(A)), _outcome(lambda: kelsparse.splu(A))
    if matrix == "dense" or theirs[0][0] == "raises":
        # SciPy's splu takes a dense matrix through csc_matrix as ours does; on failure both raise alike.
        assert (ours[0][0] == "raises") == (theirs[0][0] == "raises"), matrix
        if ours[0][0] == "raises":
            assert ours[0] == theirs[0], matrix
            return
    lu, reference = ours[1], theirs[1]
    assert lu.shape == reference.shape
    assert isinstance(lu.nnz, int)
    for attribute in ("perm_r", "perm_c"):
        assert getattr(lu, attribute).dtype == getattr(reference, attribute).dtype
        assert sorted(getattr(lu, attribute)) == list(range(A.shape[0]))
    for factor in ("L", "U"):
        assert type(getattr(lu, factor)) is type(getattr(reference, factor))
        assert getattr(lu, factor).format == "csc" and getattr(lu, factor).dtype == getattr(reference, factor).dtype
    n = A.shape[0]
    for name, b in _right_hand_sides(n).items():
        for trans in ("N", "T", "H", "X"):
            case = (matrix, name, trans)
            _compare(_outcome(lambda: lu.solve(b, trans=trans)), _outcome(lambda: reference.solve(b, trans=trans)),
                     case)


def test_a_linear_operator_is_refused_with_a_clear_error():
    operator = sla.aslinearoperator(_regular())
    for call in (lambda: kelsparse.spsolve(operator, np.ones(5)), lambda: kelsparse.splu(operator),
                 lambda: kelsparse.Solver(operator)):
        with pytest.raises(TypeError, match="LinearOperator"):
            call()
    assert isinstance(operator, LinearOperator)


def _permutations(lu, n):
    Pr = sp.csc_matrix((np.ones(n), (lu.perm_r, np.arange(n))), shape=(n, n))
    Pc = sp.csc_matrix((np.ones(n), (np.arange(n), lu.perm_c)), shape=(n, n))
    return Pr, Pc


@pytest.mark.parametrize("name", ["convdiff2d_15", "random_300", "random_dense_60", "upper_bidiagonal_50",
                                  "west0479", "nnc1374", "rajat19", "bp_1200", "olm1000"])
def test_l_and_u_multiply_to_the_permuted_matrix(name):
    """Pr A Pc = L U with L unit lower and U upper triangular. An LU factorization and the solves of
    the entries above the diagonal blocks satisfy |Pr A Pc - L U| <= gamma_n |L| |U| entry by entry,
    gamma_n = n eps / (1 - n eps), for any correct rounding."""
    A = GENERATED[name]() if name in GENERATED else real_matrix(name)
    lu = kelsparse.splu(sp.csc_matrix(A))
    n = A.shape[0]
    L, U = lu.L, lu.U
    assert sp.triu(L, 1).nnz == 0 and np.all(L.diagonal() == 1.0)
    assert sp.tril(U, -1).nnz == 0
    Pr, Pc = _permutations(lu, n)
    difference = abs(Pr @ sp.csc_matrix(A) @ Pc - L @ U).toarray()
    gamma = n * EPS / (1 - n * EPS)
    assert np.all(difference <= gamma * (abs(L) @ abs(U)).toarray())


def _scipy_test_matrix(dtype):
    """The matrix of SciPy's own tests of splu's factors: entries up to 80 on three diagonals."""
    n = 40
    d = np.arange(n) + 1
    return sp.spdiags((d, 2 * d, d[::-1]), (-3, 0, 5), n, n).astype(dtype).tocsc()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_factors_are_those_of_the_factorization_made_and_meet_the_dtype(dtype, server_solvers):
    """L, U, perm_r and perm_c, read in this process from the factors the solver object keeps, are
    those of a fresh factorization with the same threshold (a server's solver returns no factors,
    so its factors() factorizes afresh with the kernel here). Their product
    is Pr A Pc to the dtype's rounding: the float64 factors within gamma_n |L| |U|; rounded to float32
    (each entry within eps32 / 2) and multiplied in float32 (k terms each, k < n), within
    (n + 2) eps32 |L| |U|. A float32 A is factorized with partial pivoting, so |L| <= 1, which keeps
    the product within SciPy's own test's 100 eps32 on its matrix."""
    A = _scipy_test_matrix(dtype)
    n = A.shape[0]
    lu = kelsparse.splu(A)
    threshold = 1.0 if dtype == np.float32 else 0.1
    with server_solvers(A, pivot_threshold=threshold) as fresh_solver:
        fresh = fresh_solver.factorize().factors()
    for ours, theirs in zip((lu.L, lu.U, lu.perm_r, lu.perm_c), fresh):
        if sp.issparse(ours):
            assert ours.dtype == dtype
            assert abs(ours - theirs.astype(dtype)).max() == 0
        else:
            assert np.array_equal(ours, theirs)
    Pr, Pc = _permutations(lu, n)
    eps = np.finfo(dtype).eps
    product = (lu.L @ lu.U).astype(np.float64)
    difference = abs(Pr @ A.astype(np.float64) @ Pc - product).toarray()
    size = abs(lu.L.astype(np.float64)) @ abs(lu.U.astype(np.float64))
    gamma = (n + 2) * eps if dtype == np.float32 else n * EPS / (1 - n * EPS)
    assert np.all(difference <= gamma * size.toarray())
    if dtype == np.float32:
        assert abs(lu.L).max() <= 1.0
        assert difference.max() <= 100 * eps  # SciPy's tolerance in its test of these factors


def test_permutations_keep_the_factorization_alive():
    """As SciPy's: perm_r and perm_c hold a reference to their factorization while they live, and
    only then (SciPy's reference-count test)."""
    import sys
    lu = kelsparse.splu(_scipy_test_matrix(np.float64))
    count = sys.getrefcount(lu)
    for name in ("perm_r", "perm_c"):
        perm = getattr(lu, name)
        assert sys.getrefcount(lu) == count + 1
        del perm
        assert sys.getrefcount(lu) == count
    perm_r = lu.perm_r
    expected = perm_r.copy()
    solver = lu.solver
    del lu
    assert np.array_equal(perm_r, expected) and solver.engine == "native"


def test_solve_is_one_plain_solve_unless_refinement_is_asked_for(monkeypatch):
    """splu's solve and spsolve solve once (JOB 1, no backward errors), as SciPy's, all columns in
    one call; refine=True refines (JOB 4) and leaves the backward errors."""
    A = GENERATED["convdiff2d_15"]().tocsc()
    n = A.shape[0]
    B = np.column_stack([A @ np.ones(n), A @ np.arange(n, dtype=float)])
    calls = []
    solve = kelsparse.Solver._solve
    monkeypatch.setattr(kelsparse.Solver, "_solve",
                        lambda self, rhs, trans, refine: calls.append((rhs.shape, refine)) or solve(self, rhs, trans,
                                                                                                    refine))
    lu = kelsparse.splu(A)
    X = lu.solve(B)
    assert calls == [((n, 2), False)] and lu.solver.backward_errors is None
    assert relative_difference(X, np.column_stack([np.ones(n), np.arange(n)])) <= 1e-10
    lu.solve(B[:, 0], refine=True)
    assert calls[-1] == ((n, 1), True) and lu.solver.backward_errors.shape == (2, 1)
    kelsparse.spsolve(A, B[:, 0])
    assert calls[-1] == ((n, 1), False)
    kelsparse.spsolve(A, B, refine=True)
    assert calls[-1] == ((n, 2), True)
