"""An existing SciPy script switches to KelSparse by changing its import: the same calls give
results of the same form and the same values."""

import importlib

import numpy as np
import pytest
import scipy.sparse as sp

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
