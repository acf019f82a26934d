#!/usr/bin/python3
"""Turns the CSV of kelsparse-bench into the figures of docs/benchmarks.md: one table per phase of the
ratio of our time to each peer's, with geometric means, and one plot per phase of the ratio to KLU
against the order.

    build/kelsparse-bench --csv > bench.csv          # every real matrix and the generated families
    /usr/bin/python3 scripts/benchmark_report.py bench.csv [more.csv ...] [--doc docs/benchmarks.md]

The tables replace what stands between the lines "<!-- figures: begin -->" and "<!-- figures: end -->"
of the document; the plots are written beside it as bench-ratio-PHASE.svg. Several CSV files (say one
of the real matrices and one of the generated ones) are read as one. Needs Matplotlib (Debian:
python3-matplotlib).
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
OURS = "kelsparse"  # the block-triangular path, as the server runs it
PEERS = ["klu", "umfpack", "superlu"]
FAMILIES = {"convdiff2d": ("tab:blue", "-"), "convdiff3d": ("tab:green", "--"), "circuit": ("tab:red", ":"),
            "arrow": ("tab:purple", "-."), "denselines": ("tab:orange", "-."), "blocks": ("tab:brown", "-.")}
BEGIN, END = "<!-- figures: begin -->", "<!-- figures: end -->"


def order_of(text):
    """n of a square matrix; the column count of an MxN one."""
    return int(text.split("x")[-1])


def family_of(matrix):
    """The generated family of a matrix name such as circuit_100000, or None for a real matrix."""
    match = re.fullmatch(r"(" + "|".join(FAMILIES) + r")_\d+", matrix)
    return match.group(1) if match else None


def number(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) and value > 0 else None


def read_rows(paths):
    times = {}  # (matrix, solver) -> row
    for path in paths:
        with open(path, newline="") as handle:
            lines = [line for line in handle if "," in line]  # the settings line has no commas
        for row in csv.DictReader(lines):
            times[(row["matrix"], row["solver"])] = row
    return times


def ratios(times, phase, peer):
    """matrix -> (order, our time over the peer's) where both ran the phase."""
    out = {}
    for (matrix, solver), row in times.items():
        if solver != OURS:
            continue
        other = times.get((matrix, peer))
        ours, theirs = number(row[f"{phase}_ms"]), number(other[f"{phase}_ms"]) if other else None
        if ours is not None and theirs is not None:
            out[matrix] = (order_of(row["n"]), ours / theirs)
    return out


def geometric_mean(values):
    values = list(values)
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def cell(value):
    return "" if value is None else f"{value:.2f}"


def table(times, phase):
    per_peer = {peer: ratios(times, phase, peer) for peer in PEERS}
    matrices = sorted({m for m, s in times if s == OURS},
                      key=lambda m: (family_of(m) is not None, family_of(m) or "", order_of(times[(m, OURS)]["n"]), m))
    lines = [f"**{phase}**: our time in ms, and its ratio to each peer's (below 1: we are faster)", "",
             "| matrix | n | entries | ours (ms) | / KLU | / UMFPACK | / SuperLU |", "|---|---|---|---|---|---|---|"]
    for matrix in matrices:
        row = times[(matrix, OURS)]
        ours = number(row[f"{phase}_ms"])
        lines.append(f"| {matrix} | {row['n']} | {row['entries']} | {cell(ours)} | " +
                     " | ".join(cell(per_peer[p].get(matrix, (0, None))[1]) for p in PEERS) + " |")
    for group, real in (("geometric mean, real", True), ("geometric mean, generated", False)):
        means = [geometric_mean(r for m, (_, r) in per_peer[p].items() if (family_of(m) is None) == real)
                 for p in PEERS]
        lines.append(f"| *{group}* | | | | " + " | ".join(cell(v) for v in means) + " |")
    return "\n".join(lines)


def plot(times, phase, path):
    points = ratios(times, phase, "klu")
    figure, axes = plt.subplots(figsize=(7, 4.5))
    for family, (colour, style) in FAMILIES.items():
        line = sorted(v for m, v in points.items() if family_of(m) == family)
        if line:
            axes.plot(*zip(*line), style, color=colour, marker="o", markersize=4, linewidth=1, label=family)
    real = [v for m, v in points.items() if family_of(m) is None]
    if real:
        axes.plot(*zip(*real), linestyle="none", color="black", marker="x", markersize=5, label="real matrices")
    axes.axhline(1.0, color="gray", linewidth=0.8)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("order n")
    axes.set_ylabel("our time / KLU's")
    axes.set_title(f"{phase}: ratio to KLU against the order (below 1: faster)")
    axes.grid(True, which="major", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", nargs="+", help="output of kelsparse-bench --csv")
    parser.add_argument("--doc", default="docs/benchmarks.md", help="the document whose figures are replaced")
    options = parser.parse_args()
    times = read_rows(options.csv)
    if not any(solver == OURS for _, solver in times):
        sys.exit(f"{', '.join(options.csv)}: no rows of {OURS}")
    with open(options.doc) as handle:
        document = handle.read()
    if BEGIN not in document or END not in document:
        sys.exit(f"{options.doc}: the lines {BEGIN} and {END} are missing")
    folder = os.path.dirname(options.doc)
    parts = []
    for phase in PHASES:
        name = f"bench-ratio-{phase}.svg"
        plot(times, phase, os.path.join(folder, name))
        parts.append(table(times, phase) + f"\n\n![{phase}: ratio to KLU]({name})")
    head, rest = document.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(options.doc, "w") as handle:
        handle.write(head + BEGIN + "\n\n" + "\n\n".join(parts) + "\n\n" + END + tail)
    print(options.doc)


if __name__ == "__main__":
    main()
