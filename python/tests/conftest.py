"""Shared fixtures: generated matrices, the real matrices beside the project, and a private registry
with the built server for the tests that run the solver in a KelSparseExe process."""

import os
import signal
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import kelsparse

MATRICES = Path(os.environ.get("KELSPARSE_MATRICES_DIR", Path(__file__).resolve().parents[2] / ".." / "shared" /
                               "matrices"))
SERVER_GONE_SECONDS = 30  # a released server ends after about 6 s


@pytest.fixture(autouse=True)
def in_tmp_path(tmp_path, monkeypatch):
    """The solver appends its log in its working directory: keep it out of the build folder, and a
    server's default log place (under XDG_STATE_HOME) out of the user's."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))


# ---- matrices -------------------------------------------------------------------------------------

def convection_diffusion_2d(k, convection=0.5):
    """The five-point convection-diffusion operator on a k x k grid (unsymmetric, irreducible)."""
    n = k * k
    main = np.full(n, 4.0)
    east = np.full(n - 1, -1.0 + convection)
    west = np.full(n - 1, -1.0 - convection)
    east[np.arange(1, n) % k == 0] = 0.0
    west[np.arange(1, n) % k == 0] = 0.0
    return sp.diags([main, east, west, np.full(n - k, -1.0), np.full(n - k, -1.0)], [0, 1, -1, k, -k],
                    format="csr")


def random_with_diagonal(n, density, seed):
    """Random pattern and values plus a dominant diagonal: reducible, many blocks."""
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=density, random_state=rng, format="coo")
    return (A + sp.diags(rng.uniform(2.0, 3.0, n))).tocsr()


def upper_bidiagonal(n):
    """Upper bidiagonal: every block triangular, no kernel factorization at all."""
    return sp.diags([np.arange(1.0, n + 1), np.full(n - 1, 0.5)], [0, 1], format="csr")


GENERATED = {
    "convdiff2d_15": lambda: convection_diffusion_2d(15),
    "random_300": lambda: random_with_diagonal(300, 0.01, 7),
    "random_dense_60": lambda: random_with_diagonal(60, 0.3, 3),
    "upper_bidiagonal_50": lambda: upper_bidiagonal(50),
}

# Square real matrices of full rank (temp, test_FW_2003 and zenios are numerically singular).
REAL_SQUARE = ["west0067", "west0479", "impcol_a", "nnc1374", "rajat19", "bp_1200", "olm1000", "cage5", "arrow",
               "reorientation_1", "tumorAntiAngiogenesis_2"]
REAL_SINGULAR = ["temp", "test_FW_2003", "zenios"]


def real_matrix(name):
    path = MATRICES / f"{name}.mtx"
    if not path.exists():
        pytest.skip(f"{path} not found: the real matrices are read from ../shared/matrices beside the project")
    return sp.csr_matrix(scipy.io.mmread(str(path)), dtype=np.float64)


def relative_difference(x, reference):
    return np.max(np.abs(x - reference)) / np.max(np.abs(reference))


def scipy_error_estimate(A, lu, rhs, x, trans="N"):
    """The relative change one step of iterative refinement makes to SciPy's solution: an estimate
    of its forward error (SciPy's splu does not refine)."""
    op = A.T if trans == "T" else A
    return np.max(np.abs(lu.solve(rhs - op @ x, trans=trans))) / np.max(np.abs(x))


def agreement_limit(forward_error_estimate, scipy_error=0.0):
    """Two solutions agree to 1e-12 relative when both are accurate: ours when its forward error
    estimate is below 1e-15 (the estimate bounds the error up to a modest factor, here 1e3), SciPy's
    when one refinement step hardly changes it. Beyond that they agree to within those errors."""
    return max(1e-12, 1e3 * forward_error_estimate) + 10 * scipy_error


# ---- the server -----------------------------------------------------------------------------------

def process_running(pid):
    """True while `pid` runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class ServerSolvers:
    """Makes Solver(server=True) objects in the private registry and remembers their processes."""

    def __init__(self):
        self.process_ids = []

    def __call__(self, A, **options):
        solver = kelsparse.Solver(A, server=True, **options)
        self.process_ids.append(solver.process_id)
        return solver


@pytest.fixture(scope="session")
def server_registry(tmp_path_factory):
    """A private registry in which CoKelSparse is the built KelSparseExe."""
    exe = os.environ.get("KELSPARSE_SERVER_EXE")
    if not exe:
        pytest.skip("KELSPARSE_SERVER_EXE is not set: run the Python tests through ctest")
    registry = tmp_path_factory.mktemp("registry") / "registry.json"
    environment = dict(os.environ, KELSPARSE_REGISTRY=str(registry))
    subprocess.run([exe, "-s", "-RegServer"], env=environment, check=True, timeout=60)
    return registry


@pytest.fixture(scope="session")
def server_solvers(server_registry):
    """Yields the ServerSolvers maker; at the end every server it started must have ended."""
    saved = os.environ.get("KELSPARSE_REGISTRY")
    os.environ["KELSPARSE_REGISTRY"] = str(server_registry)
    maker = ServerSolvers()
    yield maker
    if saved is None:
        del os.environ["KELSPARSE_REGISTRY"]
    else:
        os.environ["KELSPARSE_REGISTRY"] = saved
    import gc
    gc.collect()  # solvers the tests dropped release their servers
    deadline = time.monotonic() + SERVER_GONE_SECONDS
    while any(process_running(pid) for pid in maker.process_ids) and time.monotonic() < deadline:
        time.sleep(0.2)
    left = [pid for pid in maker.process_ids if process_running(pid)]
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    assert not left, f"server processes still running {SERVER_GONE_SECONDS} s after their release: {left}"
