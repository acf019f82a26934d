"""Solver.plot(): the structure picture with Matplotlib."""

import numpy as np

_ENTRY = "#1f4e9a"
_FILL = "#d62728"
_FULL = "#f6d77a"
_BLOCK = "#222222"
_POINT_LIMIT = 200_000  # marks drawn one by one; more are drawn as a density raster
_RASTER_SIDE = 720


def plot_structure(picture, ax=None, title=None):
    import matplotlib.pyplot as plt
    from matplotlib.colors import LinearSegmentedColormap
    from matplotlib.patches import Patch, Rectangle

    if ax is None:
        _, ax = plt.subplots(figsize=(7, 7))
    m, n = picture["shape"]
    for r0, r1, c0, c1 in picture["full_parts"]:
        ax.add_patch(Rectangle((c0 - 0.5, r0 - 0.5), c1 - c0 + 1, r1 - r0 + 1, facecolor=_FULL, edgecolor="none"))
    marks = len(picture["entry_rows"]) + len(picture["fill_rows"])
    if marks <= _POINT_LIMIT:
        size = max(0.2, min(30.0, (300.0 / max(m, n)) ** 2))
        ax.scatter(picture["entry_columns"], picture["entry_rows"], s=size, marker="s", c=_ENTRY, linewidths=0)
        ax.scatter(picture["fill_columns"], picture["fill_rows"], s=size, marker="s", c=_FILL, linewidths=0)
    else:
        cell = -(-max(m, n) // _RASTER_SIDE)
        shape = (-(-m // cell), -(-n // cell))
        extent = (-0.5, shape[1] * cell - 0.5, shape[0] * cell - 0.5, -0.5)
        for rows, columns, colour in ((picture["entry_rows"], picture["entry_columns"], _ENTRY),
                                      (picture["fill_rows"], picture["fill_columns"], _FILL)):
            counts = np.zeros(shape)
            np.add.at(counts, (rows // cell, columns // cell), 1)
            density = np.ma.masked_equal(np.log1p(counts), 0)
            cmap = LinearSegmentedColormap.from_list("density", ["#ffffff", colour])
            ax.imshow(density, cmap=cmap, extent=extent, interpolation="nearest", vmin=0,
                      vmax=np.log1p(cell * cell), aspect="auto")
    for r0, c0, rows, columns, triangular, _ in picture["blocks"]:
        if triangular and rows == 1 and columns == 1:
            continue
        ax.add_patch(Rectangle((c0 - 0.5, r0 - 0.5), columns, rows, fill=False, edgecolor=_BLOCK, linewidth=0.8))
    ax.set_xlim(-0.5, n - 0.5)
    ax.set_ylim(m - 0.5, -0.5)
    ax.set_aspect("equal")
    ax.set_title(title if title is not None else
                 f"{m} x {n}: {len(picture['entry_rows'])} entries, {len(picture['blocks'])} blocks, "
                 f"{len(picture['fill_rows'])} fill-in")
    ax.legend(handles=[Patch(color=_ENTRY, label="entry of A"), Patch(color=_FILL, label="fill-in of L and U"),
                       Patch(color=_FULL, label="full (dense) part"),
                       Patch(facecolor="none", edgecolor=_BLOCK, label="diagonal block")],
              loc="upper right", fontsize="small")
    return ax
