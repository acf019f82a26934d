"""The programs installed with the module, and the registration of its own server on first use.

`pip install` puts the server (KelSparseExe, with the worker program of its distributed engine) and
the command `kelsparse` into this package's folder. The first Solver(server=True) of a process then
asks that command what the registry holds for CoKelSparse (the registry KELSPARSE_REGISTRY names,
else the per-user one) and, when nothing works there (the class is not registered, or its program is
gone), registers this folder's server, as `kelsparse register` does. A registration whose program
works is left as it is, even when it names another server: the user chose it (`kelsparse status`
shows it; `python3 -m kelsparse register` registers this module's server instead).

A module from the build folder or from `cmake --install` has no server in its folder: it finds the
command beside its prefix's server and registers nothing by itself.
"""

import json
import os
import subprocess
import threading
from pathlib import Path

_FOLDER = Path(__file__).resolve().parent
_checked = set()  # the registries found working or registered in this process
_lock = threading.Lock()


def command():
    """The `kelsparse` command installed with this module (in its folder with pip, else beside the
    server of the build folder or of the prefix), or None."""
    above = _FOLDER.parents
    candidates = [_FOLDER / "kelsparse"]
    candidates += [above[1] / "kelsparse"] if len(above) > 1 else []
    candidates += [above[3] / "bin" / "kelsparse"] if len(above) > 3 else []
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def _own_server():
    """Whether this module came with its server in its own folder (a pip installation)."""
    return (_FOLDER / "KelSparseExe").is_file() and (_FOLDER / "kelsparse").is_file()


def _registry_key():
    """What names the registry now, as the runtime reads it."""
    named = os.environ.get("KELSPARSE_REGISTRY")
    relative_to = os.getcwd() if named and not os.path.isabs(named) else None
    return named, relative_to, os.environ.get("XDG_DATA_HOME"), os.environ.get("HOME")


def ensure_registered():
    """Registers this folder's server when the registry has no working registration of CoKelSparse.
    A registration that fails is left to the activation to report (it names the registry and the fix)."""
    if not _own_server():
        return
    key = _registry_key()
    with _lock:
        if key in _checked:
            return
        program = str(_FOLDER / "kelsparse")
        found = subprocess.run([program, "status", "--json"], capture_output=True, text=True, check=False)
        try:
            status = json.loads(found.stdout).get("status", {})
        except ValueError:
            status = {}
        if not (status.get("registered") and status.get("program_runs")):
            registered = subprocess.run([program, "register"], capture_output=True, check=False)
            if registered.returncode != 0:
                return
        _checked.add(key)
