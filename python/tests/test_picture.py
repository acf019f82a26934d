"""Pictures of the structure: what Solver.structure() reads from the factors, `kelsparse info --svg`
(checked by rendering it in headless Chromium), the raster of a matrix of 10^6 rows, and
Solver.plot() with Matplotlib."""

import json
import os
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import kelsparse
from conftest import GENERATED, MATRICES

SVG = "{http://www.w3.org/2000/svg}"
LARGEST_SVG_BYTES = 2 * 1024 * 1024


def command():
    path = os.environ.get("KELSPARSE_COMMAND")
    if not path:
        pytest.skip("KELSPARSE_COMMAND is not set: run the Python tests through ctest")
    return path


@pytest.mark.parametrize("name", ["convdiff2d_15", "random_300", "random_dense_60", "upper_bidiagonal_50"])
def test_structure_is_the_permuted_matrix_with_its_factors(name):
    A = GENERATED[name]()
    picture = kelsparse.Solver(A).structure()
    m, n = A.shape
    rows, columns = picture["entry_rows"], picture["entry_columns"]
    # The entries are those of A, permuted: as many, and the same numbers per row and per column.
    assert len(rows) == A.nnz
    assert sorted(np.bincount(rows, minlength=m)) == sorted(np.diff(A.tocsr().indptr))
    assert sorted(np.bincount(columns, minlength=n)) == sorted(np.diff(A.tocsc().indptr))
    # The blocks run down the diagonal and the permuted matrix is block upper triangular.
    block_of = np.empty(n, dtype=int)
    position = 0
    for k, (r0, c0, block_rows, block_columns, triangular, pivots) in enumerate(picture["blocks"]):
        assert r0 == c0 == position and block_rows == block_columns
        block_of[c0:c0 + block_columns] = k
        position += block_columns
        if triangular:
            assert all(((rows == j) & (columns == j)).any() for j in range(c0, c0 + block_columns))
    assert position == n
    assert np.all(block_of[rows] <= block_of[columns])
    # Fill-in lies inside the diagonal blocks and never on an entry of A.
    fill = set(zip(picture["fill_rows"], picture["fill_columns"]))
    assert len(fill) == len(picture["fill_rows"])
    assert not fill & set(zip(rows, columns))
    assert all(block_of[r] == block_of[c] for r, c in fill)
    for r0, r1, c0, c1 in picture["full_parts"]:
        assert block_of[r0] == block_of[r1] == block_of[c0] == block_of[c1]
    if name == "upper_bidiagonal_50":
        assert not fill and not picture["full_parts"]
    if name == "random_dense_60":
        assert picture["full_parts"], "a dense matrix switches to full processing"


def render(svg, png, tmp_path):
    """Headless Chromium draws the file; a failure to parse or draw it leaves no picture."""
    browser = shutil.which("chromium")
    if browser is None:
        pytest.skip("chromium is not installed (Debian package chromium)")
    subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    f"--user-data-dir={tmp_path / 'chromium'}", "--window-size=800,900", f"--screenshot={png}",
                    Path(svg).resolve().as_uri()],
                   check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import matplotlib.image
    pixels = matplotlib.image.imread(str(png))[..., :3]
    return pixels


def coloured(pixels, rgb):
    return np.any(np.all(np.abs(pixels - np.array(rgb) / 255.0) < 0.02, axis=-1))


def kelsparse_info(tmp_path, *arguments):
    out = subprocess.run([command(), "info", "--in-process", "--json", *arguments], cwd=tmp_path,
                         capture_output=True, text=True, timeout=900)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.mark.parametrize("matrix", ["west0479", "generated"])
def test_info_svg_renders_in_chromium(tmp_path, matrix):
    if matrix == "generated":
        source = ["--generate", "2d", "12"]
    else:
        path = MATRICES / f"{matrix}.mtx"
        if not path.exists():
            pytest.skip(f"{path} not found: the real matrices are read from ../shared/matrices")
        source = [str(path)]
    report = kelsparse_info(tmp_path, *source, "--svg", "picture.svg")
    assert report["picture"]["drawing"] == "vector"
    svg = tmp_path / "picture.svg"
    assert report["picture"]["bytes"] == svg.stat().st_size
    root = ElementTree.parse(svg).getroot()  # well-formed XML
    assert root.tag == f"{SVG}svg" and root.find(f"{SVG}title") is not None
    pixels = render(svg, tmp_path / "picture.png", tmp_path)
    assert coloured(pixels, (0x1F, 0x4E, 0x9A)), "the entries of A are drawn"
    assert coloured(pixels, (0xD6, 0x27, 0x28)), "the fill-in is drawn"


def test_info_svg_of_a_million_rows_is_a_small_raster(tmp_path):
    report = kelsparse_info(tmp_path, "--generate", "circuit", "1000000", "--svg", "large.svg")
    assert report["picture"]["drawing"] == "density raster"
    svg = tmp_path / "large.svg"
    assert svg.stat().st_size < LARGEST_SVG_BYTES
    pixels = render(svg, tmp_path / "large.png", tmp_path)
    assert not np.all(pixels > 0.98), "something is drawn"


def test_info_svg_unwritable_file_fails(tmp_path):
    out = subprocess.run([command(), "info", "--in-process", "--generate", "2d", "5", "--svg",
                          str(tmp_path / "missing" / "p.svg")], cwd=tmp_path, capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 1 and "cannot open for writing" in out.stderr


def test_plot_with_matplotlib(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    A = GENERATED["random_300"]()
    solver = kelsparse.Solver(A)
    ax = solver.plot()
    picture = solver.structure()
    outlined = [b for b in picture["blocks"] if not (b[4] and b[2] == 1)]
    assert len(ax.patches) == len(picture["full_parts"]) + len(outlined)
    ax.figure.savefig(tmp_path / "plot.png")
    assert (tmp_path / "plot.png").stat().st_size > 0
    plt.close(ax.figure)
    solver.write_svg(tmp_path / "same.svg", title="random 300")
    assert "random 300" in (tmp_path / "same.svg").read_text()


def test_structure_of_a_rectangular_matrix_is_one_block(tmp_path):
    rng = np.random.default_rng(4)
    A = sp.vstack([sp.random(30, 30, density=0.1, random_state=rng) + 4 * sp.eye(30),
                   sp.random(12, 30, density=0.3, random_state=rng)]).tocsr()
    solver = kelsparse.Solver(A)
    picture = solver.structure()
    assert picture["shape"] == (42, 30)
    assert [block[:4] for block in picture["blocks"]] == [(0, 0, 42, 30)]
    assert len(picture["entry_rows"]) == A.nnz
    assert max(picture["entry_rows"]) < 42 and max(picture["fill_rows"], default=0) < 42
    solver.write_svg(tmp_path / "tall.svg")
    ElementTree.parse(tmp_path / "tall.svg")
