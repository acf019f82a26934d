#!/usr/bin/python3
"""Draws the figures of kelsparse-bench as SVG plots: time per phase against the order n, one series
per solver, and the peak heap of each solver during refactorization.

    build/kelsparse-bench --csv [--large] > bench.csv
    /usr/bin/python3 scripts/plot_benchmarks.py bench.csv [--out docs] [--prefix bench]

Writes OUT/PREFIX-analyse.svg, -factorize.svg, -refactorize.svg, -solve.svg and -memory.svg. The
generated families (convdiff2d, convdiff3d, circuit) are drawn as lines, one per family and solver;
the real matrices as single points. Needs Matplotlib (Debian: python3-matplotlib).
"""
import argparse
import csv
import math
import os
import re
import sys

import matplotlib

matplotlib.use("svg")
matplotlib.rcParams["svg.fonttype"] = "none"  # text as text: small files that diff well
matplotlib.rcParams["svg.hashsalt"] = "kelsparse"  # the same ids on every run
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

PHASES = ["analyse", "factorize", "refactorize", "solve"]
# Fixed colours and markers so that a solver looks the same in every plot.
STYLES = {
    "kelsparse": ("tab:blue", "o"),
    "kelsparse-refined": ("tab:cyan", "v"),
    "kelsparse-ks20": ("tab:purple", "s"),
    "kelsparse-server": ("tab:gray", "x"),
    "klu": ("tab:red", "D"),
    "umfpack": ("tab:green", "^"),
    "superlu": ("tab:orange", "P"),
}
FAMILY_LINES = {"convdiff2d": "-", "convdiff3d": "--", "circuit": ":"}


def order_of(text):
    """n of a square matrix; the column count of an MxN one."""
    return int(text.split("x")[-1])


def family_of(matrix):
    """The generated family of a matrix name such as circuit_100000, or None for a real matrix."""
    match = re.fullmatch(r"(convdiff2d|convdiff3d|circuit)_\d+", matrix)
    return match.group(1) if match else None


def number(text):
    return float(text) if text not in ("", None) else None


def read_rows(path):
    with open(path, newline="") as handle:
        lines = [line for line in handle if "," in line]  # the settings line has no commas
    return list(csv.DictReader(lines))


def plot(rows, column, title, ylabel, path):
    figure, axes = plt.subplots(figsize=(8, 5.5))
    solvers = [s for s in STYLES if any(r["solver"] == s for r in rows)]
    for solver in solvers:
        colour, marker = STYLES[solver]
        mine = [r for r in rows if r["solver"] == solver and number(r.get(column)) is not None]
        for family, style in FAMILY_LINES.items():
            points = sorted((order_of(r["n"]), number(r[column])) for r in mine if family_of(r["matrix"]) == family)
            if points:
                axes.plot(*zip(*points), style, color=colour, marker=marker, markersize=4, linewidth=1)
        real = [(order_of(r["n"]), number(r[column])) for r in mine if family_of(r["matrix"]) is None]
        if real:
            axes.plot(*zip(*real), linestyle="none", color=colour, marker=marker, markersize=4, alpha=0.6)
        axes.plot([], [], color=colour, marker=marker, label=solver)  # one legend entry per solver
    for family, style in FAMILY_LINES.items():
        axes.plot([], [], style, color="black", label=family)
    axes.plot([], [], linestyle="none", marker="o", color="black", alpha=0.6, label="real matrices")
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("order n")
    axes.set_ylabel(ylabel)
    axes.set_title(title)
    axes.grid(True, which="major", alpha=0.3)
    axes.legend(fontsize=7, ncol=2)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="the output of kelsparse-bench --csv")
    parser.add_argument("--out", default="docs", help="folder of the SVG files (default: docs)")
    parser.add_argument("--prefix", default="bench", help="start of the file names (default: bench)")
    options = parser.parse_args()
    rows = read_rows(options.csv)
    if not rows:
        sys.exit(f"{options.csv}: no benchmark rows")
    os.makedirs(options.out, exist_ok=True)
    written = []
    for phase in PHASES:
        path = os.path.join(options.out, f"{options.prefix}-{phase}.svg")
        plot(rows, f"{phase}_ms", f"{phase}: time against order", "ms (median)", path)
        written.append(path)
    memory = next((c for c in rows[0] if c.startswith("refactorize_") and c.endswith("mib")), None)
    if memory is not None:
        rows = [r for r in rows if number(r.get(memory)) and number(r[memory]) > 0 and not math.isnan(number(r[memory]))]
        path = os.path.join(options.out, f"{options.prefix}-memory.svg")
        plot(rows, memory, "peak heap in use during refactorization", "MiB", path)
        written.append(path)
    for path in written:
        print(path)


if __name__ == "__main__":
    main()
