"""The build of the Python module for pip (pyproject.toml holds its metadata).

CMake builds what `cmake --install` installs (the target kelsparse_package) with the tests and
benchmarks left out, for the interpreter that runs pip. The package then holds, beside its Python
files, the extension kelsparse/_core, the server kelsparse/KelSparseExe with the worker program of
its distributed engine (KelSparseMumpsHost, KelSparseMumpsWorker, libkelsparse_bind.so) and the command kelsparse/kelsparse: the module
registers that server on first use when no working one is registered (kelsparse/_registration.py).

The environment may add CMake options (CMAKE_ARGS, split as a shell would, for example
CMAKE_ARGS=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache) and set the number of parallel build jobs
(CMAKE_BUILD_PARALLEL_LEVEL, default: the processors of the machine).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

SOURCE = Path(__file__).resolve().parent
# Built into the CMake build folder's root, copied into the package.
PROGRAMS = ("KelSparseExe", "KelSparseMumpsHost", "KelSparseMumpsWorker", "libkelsparse_bind.so", "kelsparse")


def project_version():
    """The version of project() in CMakeLists.txt, the one place it is written."""
    found = re.search(r"project\(\s*KelSparse\s+VERSION\s+([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt: no version in project(KelSparse VERSION ...)")
    return found.group(1)


class PlatformDistribution(Distribution):
    """The package carries programs and an extension for this platform: its wheel says so."""

    def has_ext_modules(self):
        return True


class BuildWithCMake(build_py):
    """Copies the Python files, then builds with CMake and adds the extension and the programs."""

    def run(self):
        super().run()
        build = Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DKELSPARSE_TESTS=OFF", "-DKELSPARSE_BENCH=OFF", "-DKELSPARSE_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(configure)
        self.spawn(["cmake", "--build", str(build), "--target", "kelsparse_package", "-j", jobs])

        package = Path(self.build_lib) / "kelsparse"
        extensions = list((build / "python" / "kelsparse").glob("_core.*.so"))
        if len(extensions) != 1:
            raise RuntimeError(f"{build}: the build made no Python extension (is python3-dev installed?)")
        for built in extensions + [build / name for name in PROGRAMS]:
            shutil.copy2(built, package / built.name)


setup(
    version=project_version(),
    distclass=PlatformDistribution,
    cmdclass={"build_py": BuildWithCMake},
    # setuptools's own folder beside CMake's build folders (build/ is the scripts' CMake build).
    options={"build": {"build_base": "build-pip"}},
)
