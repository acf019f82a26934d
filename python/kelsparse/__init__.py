"""KelSparse from Python: sparse LU with block triangular form, threshold pivoting, iterative
refinement, backward errors, a forward error estimate and the numerical rank.

    import kelsparse
    solver = kelsparse.Solver(A)          # any SciPy sparse matrix or array, square or rectangular
    x = solver.solve(b)                    # factorizes on first use; solver.backward_errors, .forward_error
    solver.refactorize(A2)                 # new values, same pattern (JOB 2)
    rank, rows, cols = solver.rank()       # rows[:rank], cols[:rank] carry the rank (0-based)
    solver.plot()                          # the block structure, fill-in and full parts (Matplotlib)

The SciPy names switch with one import:

    from kelsparse import splu, spsolve    # instead of: from scipy.sparse.linalg import splu, spsolve

Solver(A, server=True) runs the solver in its own KelSparseExe process through the component
runtime (the server must be registered: `kelsparse register`; a module installed by pip registers
its own server on first use when none works); otherwise it runs in this process.
Solver(A, server=True, engine="mumps", ranks=2) has the server's distributed multifrontal engine
(MUMPS over MPI) serve it; engine="auto" (the default of splu and spsolve) chooses from the
structure of A, and solver.engine_reason says why.
"""

from ._solver import (
    KelSparseError,
    KelSparseWarning,
    NO_SOLUTION_BACKWARD_ERROR,
    NoSolutionWarning,
    ServerUnavailableError,
    Solver,
    SuperLU,
    splu,
    spsolve,
)
__all__ = [
    "KelSparseError",
    "KelSparseWarning",
    "NO_SOLUTION_BACKWARD_ERROR",
    "NoSolutionWarning",
    "ServerUnavailableError",
    "Solver",
    "SuperLU",
    "splu",
    "spsolve",
]
