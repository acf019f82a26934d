"""Solver(server=True): the same calls in a KelSparseExe process, activated through the private
registry; a missing registration or a server that dies is ServerUnavailableError; no server is
left running (the server_solvers fixture checks that at the end)."""

import os
import signal
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import kelsparse
from conftest import (GENERATED, agreement_limit, process_running, real_matrix, relative_difference,
                      scipy_error_estimate)


def test_solve_refactorize_and_rank_through_the_server(server_solvers):
    A = GENERATED["convdiff2d_15"]()
    b = np.ones(A.shape[0])
    with server_solvers(A) as solver:
        assert solver.server and solver.process_id != os.getpid() and process_running(solver.process_id)
        x = solver.solve(b)
        assert relative_difference(x, sla.spsolve(A.tocsc(), b)) <= 1e-12
        assert solver.backward_errors.shape == (2,) and solver.forward_error < 1e-13
        B = A * 1.5
        solver.refactorize(B)
        assert relative_difference(solver.solve(b, trans=True), sla.spsolve(B.T.tocsc(), b)) <= 1e-12
        assert solver.rank()[0] == A.shape[0]


@pytest.mark.parametrize("name", ["west0479", "lp_afiro"])
def test_real_matrices_through_the_server(server_solvers, name):
    A = real_matrix(name)
    with server_solvers(A) as solver:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kelsparse.KelSparseWarning)
            solver.factorize()
        rank, rows, columns = solver.rank()
        with kelsparse.Solver(A) as local:  # the same answers as in this process
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", kelsparse.KelSparseWarning)
                local.factorize()
            assert rank == local.rank()[0]
        if A.shape[0] == A.shape[1]:
            b = A @ np.ones(A.shape[0])
            x = solver.solve(b)
            lu = sla.splu(A.tocsc())
            expected = lu.solve(b)
            limit = agreement_limit(solver.forward_error, scipy_error_estimate(A, lu, b, expected))
            assert relative_difference(x, expected) <= limit


def test_spsolve_and_splu_through_the_server(server_solvers):
    A = GENERATED["random_300"]()
    b = np.arange(300.0)
    lu = kelsparse.splu(A.tocsc(), server=True)
    server_solvers.process_ids.append(lu.solver.process_id)
    assert relative_difference(lu.solve(b), sla.spsolve(A.tocsc(), b)) <= 1e-12
    lu.solver.close()
    assert relative_difference(kelsparse.spsolve(A, b, server=True), sla.spsolve(A.tocsc(), b)) <= 1e-12


def test_a_server_that_dies_is_reported(server_solvers):
    A = GENERATED["convdiff2d_15"]()
    solver = server_solvers(A).factorize()
    os.kill(solver.process_id, signal.SIGKILL)  # the server this test started
    with pytest.raises(kelsparse.ServerUnavailableError, match="did not reach"):
        solver.solve(np.ones(A.shape[0]))
    solver.close()


def test_unregistered_class_is_reported(server_solvers, tmp_path, monkeypatch):
    monkeypatch.setenv("KELSPARSE_REGISTRY", str(tmp_path / "empty-registry.json"))
    with pytest.raises(kelsparse.ServerUnavailableError, match="not registered"):
        kelsparse.Solver(sp.eye(3), server=True)


def test_workdir_holds_the_server_log(server_solvers, tmp_path):
    workdir = tmp_path / "work"
    workdir.mkdir()
    with server_solvers(GENERATED["convdiff2d_15"](), workdir=workdir) as solver:
        solver.factorize()
    assert "KS30BD: factorize min" in (workdir / "KelSparseExe.out").read_text()


def test_a_server_keeps_its_log_under_the_state_directory_by_default(server_solvers, tmp_path):
    with server_solvers(GENERATED["convdiff2d_15"]()) as solver:
        solver.factorize()
    assert "KS30BD: factorize min" in (tmp_path / "state" / "kelsparse" / "KelSparseExe.out").read_text()
    assert not (tmp_path / "KelSparseExe.out").exists()


def test_a_call_beyond_the_time_limit_ends_the_server(server_solvers):
    # A stopped server never answers: the call fails once its time limit has passed, and the server
    # process is ended, not left stopped.
    with server_solvers(GENERATED["convdiff2d_15"](), timeout=0.5) as solver:
        pid = solver.process_id
        os.kill(pid, signal.SIGSTOP)
        with pytest.raises(kelsparse.ServerUnavailableError, match="did not end within the time limit of 0.5 s"):
            solver.factorize()
        assert not process_running(pid)


@pytest.mark.parametrize("options", [dict(timeout=5), dict(server=True, timeout=0),
                                     dict(server=True, timeout=-1), dict(server=True, timeout=float("nan"))])
def test_time_limits_that_cannot_apply_are_refused(options):
    with pytest.raises(ValueError, match="timeout"):
        kelsparse.Solver(sp.eye(3), **options)
