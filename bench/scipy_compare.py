"""KelSparse's splu against SciPy's, side by side in one interleaved run.

For each matrix (the Matrix Market files of a folder, and the generated families 2-D 128, 3-D 20
and circuit 100 000 that `kelsparse solve --generate` makes) and each repetition, SciPy and
KelSparse take turns, so that a change in the machine's load touches both alike:

  one-shot   splu(A).solve(b): the factorization and one solve (b = A (1, ..., 1))
  repeated   lu.solve(b) on a factorization made before

The figures are the medians of the repetitions, each program's ratio to SciPy's
(scipy.sparse.linalg.splu), and the geometric means of the ratios. kelsparse.splu runs with its
defaults (one plain solve; in this process unless the rule of auto finds a server with the
distributed engine faster, which needs a registered server: `kelsparse register`).

    PYTHONPATH=build/python /usr/bin/python3 bench/scipy_compare.py [--matrices DIR] [--repeat 5] [--json FILE]

DIR defaults to $KELSPARSE_MATRICES_DIR, else /work/shared/matrices; a folder that is absent is
skipped with a message (the generated families still run).
"""

import argparse
import glob
import json
import math
import os
import statistics
import sys
import time
import warnings

import numpy as np
import scipy.io
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import kelsparse
from kelsparse import _core

GENERATED = [("2d", 128), ("3d", 20), ("circuit", 100000)]
REPEATED_SOLVES = 10  # solves timed together for one "repeated" sample: a single one is too short to time


def generated(kind, size):
    m, n, rows, columns, values = _core.generated(kind, size)
    return f"generated {kind} {size}", sp.csc_matrix((values, (rows, columns)), shape=(m, n))


def matrices(folder):
    if not os.path.isdir(folder):
        print(f"matrices folder {folder} absent: the real matrices are skipped", file=sys.stderr)
        found = []
    else:
        found = sorted(glob.glob(os.path.join(folder, "*.mtx")))
    for path in found:
        A = scipy.io.mmread(path)
        if not sp.issparse(A) or A.shape[0] != A.shape[1]:
            print(f"{os.path.basename(path)}: not a square sparse matrix, skipped", file=sys.stderr)
            continue
        yield os.path.basename(path)[:-4], sp.csc_matrix(A, dtype=np.float64)
    for kind, size in GENERATED:
        yield generated(kind, size)


def one_shot(splu, A, b):
    start = time.perf_counter()
    lu = splu(A)
    x = lu.solve(b)
    return time.perf_counter() - start, x, lu


def repeated(lu, b):
    start = time.perf_counter()
    for _ in range(REPEATED_SOLVES):
        lu.solve(b)
    return (time.perf_counter() - start) / REPEATED_SOLVES


def residual(A, x, b):
    return float(np.max(np.abs(b - A @ x)) / (abs(A).sum(axis=1).max() * np.max(np.abs(x)) + np.max(np.abs(b))))


def compare(name, A, repeat):
    b = A @ np.ones(A.shape[0])
    programs = {"scipy": sla.splu, "kelsparse": kelsparse.splu}
    times = {p: {"one_shot": [], "repeated": []} for p in programs}
    answers = {}
    for _ in range(repeat):
        for program, splu in programs.items():
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    seconds, x, lu = one_shot(splu, A, b)
            except RuntimeError as error:  # singular to this program
                answers[program] = str(error)
                times[program] = None
                continue
            times[program]["one_shot"].append(seconds)
            times[program]["repeated"].append(repeated(lu, b))
            answers[program] = residual(A, x, b)
            if program == "kelsparse" and lu.solver is not None:
                answers["placement"] = lu.solver.placement
                lu.solver.close()
    row = {"matrix": name, "order": A.shape[0], "entries": int(A.nnz), "scaled_residual": answers}
    for program in programs:
        row[program] = None if times[program] is None else {
            kind: statistics.median(samples) for kind, samples in times[program].items()}
    if row["scipy"] and row["kelsparse"]:
        row["ratio"] = {kind: row["kelsparse"][kind] / row["scipy"][kind] for kind in ("one_shot", "repeated")}
    return row


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--matrices", default=os.environ.get("KELSPARSE_MATRICES_DIR", "/work/shared/matrices"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--json", help="also write the rows as JSON to this file")
    parser.add_argument("--only", help="only the matrices whose name contains this text")
    args = parser.parse_args()
    rows = []
    print(f"{'matrix':32} {'order':>7} {'entries':>8}  {'one-shot s':>21}  {'ratio':>5}  {'repeated s':>21}  "
          f"{'ratio':>5}  where")
    print(f"{'':32} {'':>7} {'':>8}  {'scipy':>10} {'kelsparse':>10}  {'':>5}  {'scipy':>10} {'kelsparse':>10}")
    for name, A in matrices(args.matrices):
        if args.only and args.only not in name:
            continue
        row = compare(name, A, args.repeat)
        rows.append(row)
        if "ratio" not in row:
            print(f"{name:32} {row['order']:7} {row['entries']:8}  singular: {row['scaled_residual']}")
            continue
        s, k, r = row["scipy"], row["kelsparse"], row["ratio"]
        where = row["scaled_residual"].get("placement", "").split(":")[0]
        print(f"{name:32} {row['order']:7} {row['entries']:8}  {s['one_shot']:10.4f} {k['one_shot']:10.4f}  "
              f"{r['one_shot']:5.2f}  {s['repeated']:10.5f} {k['repeated']:10.5f}  {r['repeated']:5.2f}  {where}",
              flush=True)
    compared = [row for row in rows if "ratio" in row]
    one = geometric_mean([row["ratio"]["one_shot"] for row in compared])
    again = geometric_mean([row["ratio"]["repeated"] for row in compared])
    worst = max(compared, key=lambda row: row["ratio"]["one_shot"]) if compared else None
    print(f"geometric mean of the ratios over {len(compared)} matrices: one-shot {one:.2f}, repeated {again:.2f}")
    if worst:
        print(f"largest one-shot ratio: {worst['ratio']['one_shot']:.2f} ({worst['matrix']})")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"rows": rows, "one_shot_geometric_mean": one, "repeated_geometric_mean": again}, out,
                      indent=1)


if __name__ == "__main__":
    main()
