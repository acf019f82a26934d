#!/usr/bin/env bash
# Checks the installed package. Builds what is installed (the target kelsparse_package) in the build
# folder (KELSPARSE_BUILD_DIR, default build), installs it into a temporary prefix, compiles every
# installed header on its own from the prefix, builds examples/ against the prefix with CMake
# (find_package(KelSparse)) and with pkg-config, registers the installed KelSparseExe in a private
# temporary registry (KELSPARSE_REGISTRY), runs both example programs, the installed `kelsparse` and
# the installed Python module against it, and the build folder's Python module (PYTHONPATH=build/python,
# as docs/python.md shows it after ./scripts/run.sh). Then it installs the Python module with pip, as
# docs/python.md says, from a clean copy of the source tree into a fresh virtual environment, and solves
# through its own server with a private HOME and nothing else set. It waits for the server processes
# to end and removes everything it made. The pip build uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"

build="${KELSPARSE_BUILD_DIR:-build}"
case "$build" in /*) build_dir="$build" ;; *) build_dir="$source_dir/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no build in $build: configure it first (./scripts/test.sh or ./scripts/run.sh do)" >&2
  exit 1
fi
if ! command -v pkg-config >/dev/null; then
  echo "pkg-config is missing (Debian package pkg-config)" >&2
  exit 1
fi

work="$(mktemp -d)"
prefix="$work/prefix"

# The server processes this script started: the programs under $work (the prefix, the virtual
# environment) and those the Python checks wrote to $work/server-pids (each ends about 6 s after its
# client released it).
servers() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in
      "$work"/*/KelSparseExe) echo "${p#/proc/}" ;;
      */KelSparseExe) grep -qx "${p#/proc/}" "$work/server-pids" 2>/dev/null && echo "${p#/proc/}" ;;
    esac
  done
  return 0
}
cleanup() {
  local waited=0
  while [ -n "$(servers)" ] && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  local pid
  for pid in $(servers); do
    echo "check-install: server process $pid still runs after 10 s: killed" >&2
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== install into a temporary prefix"
python_module=no
build_targets="$(cmake --build "$build" --target help)"
if grep -q '^kelsparse_python\b' <<<"$build_targets"; then
  python_module=yes
  python_dir="$prefix/$(sed -n 's/^KELSPARSE_PYTHON_INSTALL_DIR:INTERNAL=//p' "$build/CMakeCache.txt")"
fi
cmake --build "$build" -j 2 --target kelsparse_package
cmake --install "$build" --prefix "$prefix" >/dev/null
pc_file="$(find "$prefix" -name kelsparse.pc)"
export PKG_CONFIG_PATH="$(dirname "$pc_file")"

echo "=== every installed header compiles on its own"
while read -r header; do
  echo "#include \"$header\"" >"$work/header.cpp"
  c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags kelsparse) "$work/header.cpp"
  echo "    $header"
done < <(cd "$prefix/include" && find . -name '*.hpp' | sed 's|^\./||' | sort)

echo "=== examples/ with CMake (find_package(KelSparse))"
cmake -S "$source_dir/examples" -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example-cmake" >/dev/null
echo "=== examples/ with pkg-config: c++ -std=c++20 client.cpp \$(pkg-config --cflags --libs kelsparse)"
c++ -std=c++20 -Wall -Wextra -Werror -O2 "$source_dir/examples/client.cpp" $(pkg-config --cflags --libs kelsparse) \
  -o "$work/example-pkg-config"

echo "=== register the installed server in a private registry and run the examples"
export KELSPARSE_REGISTRY="$work/registry.json"
cd "$work"
"$prefix/bin/kelsparse" register
for example in "$work/example-cmake/kelsparse-example" "$work/example-pkg-config"; do
  output="$("$example")"
  echo "$output"
  if [ "$(grep -c '^x = 1 1 1 1 1$' <<<"$output")" != 2 ]; then
    echo "check-install: $example did not print the solution x = 1 1 1 1 1 twice (copied and shared arrays)" >&2
    exit 1
  fi
done
echo "=== the installed kelsparse on the bundled matrix"
"$prefix/bin/kelsparse" solve "$source_dir/data/convdiff2d_12.mtx" >/dev/null
# A solve in this process and one through the server with the module the interpreter finds;
# the server's process id goes to $work/server-pids.
cat >"$work/solve.py" <<'PYTHON'
import numpy as np
import scipy.sparse as sp
import kelsparse

A = sp.diags([np.full(50, 4.0), np.full(49, -1.0), np.full(49, -1.5)], [0, 1, -1], format="csc")
for server in (False, True):
    solver = kelsparse.Solver(A, server=server)
    if server:
        with open("server-pids", "a") as pids:
            print(solver.process_id, file=pids)
    x = solver.solve(A @ np.ones(50))
    assert np.allclose(x, 1.0, rtol=0, atol=1e-13), (server, x)
    solver.close()
print("    kelsparse", kelsparse.__file__)
PYTHON
if [ "$python_module" = yes ]; then
  echo "=== the installed Python module (PYTHONPATH=$python_dir), in this process and through the server"
  PYTHONPATH="$python_dir" /usr/bin/python3 "$work/solve.py"
  echo "=== the build folder's Python module (PYTHONPATH=$build/python), registered as ./scripts/run.sh does"
  KELSPARSE_REGISTRY="$work/build-registry.json" "$build_dir/kelsparse" register >/dev/null
  KELSPARSE_REGISTRY="$work/build-registry.json" PYTHONPATH="$build_dir/python" /usr/bin/python3 "$work/solve.py"
fi
"$prefix/bin/kelsparse" unregister >/dev/null

if [ "$python_module" != yes ]; then
  echo "=== installed package checked (the build has no Python module: pip install not checked)"
  exit 0
fi
echo "=== pip install --no-build-isolation --no-index . from a clean copy of the source tree, into a"
echo "    virtual environment with the system's packages (/usr/bin/python3 -m venv --system-site-packages)"
mkdir "$work/source" "$work/home"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # the files of the commit and those not yet committed, but nothing git ignores (build folders)
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$source_dir/$file" ] && printf '%s\0' "$file"; done |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$work/source" -xf -
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$work/source" -xf -
fi
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
pip_environment=(HOME="$work/home" CMAKE_BUILD_PARALLEL_LEVEL=2)
if command -v ccache >/dev/null; then
  # With the build folder's generator and warning flags the pip build compiles what the build folder
  # compiled, command line for command line; ccache names the sources relative to the build folder,
  # so a build folder as deep below the source as pip's (build-pip/temp.*/cmake, as .ci/run places
  # its release build) serves the pip build its objects.
  generator="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build_dir/CMakeCache.txt")"
  werror="$(sed -n 's/^KELSPARSE_WERROR:BOOL=//p' "$build_dir/CMakeCache.txt")"
  pip_environment+=(CMAKE_ARGS="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKELSPARSE_WERROR=${werror:-OFF}"
    CMAKE_GENERATOR="$generator" CCACHE_BASEDIR="$work" CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}")
fi
started=$SECONDS
if ! (cd "$work" && env "${pip_environment[@]}" venv/bin/pip install --no-build-isolation --no-index ./source \
  >"$work/pip.log" 2>&1); then
  tail -n 40 "$work/pip.log" >&2
  echo "check-install: pip install failed" >&2
  exit 1
fi
echo "    built and installed in $((SECONDS - started)) s"
site="$(cd "$work" && venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
for program in KelSparseExe KelSparseMumpsHost KelSparseMumpsWorker kelsparse; do
  if [ ! -x "$site/kelsparse/$program" ]; then
    echo "check-install: pip installed no $site/kelsparse/$program" >&2
    exit 1
  fi
done

# The module as a user has it: nothing set but a private HOME (its registry and the solver's log).
user_python() {
  (cd "$work" && env -u KELSPARSE_REGISTRY -u XDG_DATA_HOME -u XDG_STATE_HOME -u PYTHONPATH HOME="$work/home" \
    venv/bin/python "$@")
}
user_registry="$work/home/.local/share/kelsparse/registry.json"
registered_program() {
  { user_python -m kelsparse status --json 2>/dev/null || true; } |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["status"]["program"])'
}
expect_registered() {
  local found
  found="$(registered_program)"
  if [ "$found" != "$1" ]; then
    echo "check-install: $2: the registry names '$found', not $1" >&2
    exit 1
  fi
}
echo "=== the pip-installed module registers its own server on first use, in the user's registry"
user_python -c 'import kelsparse; kelsparse.Solver(__import__("scipy.sparse").sparse.identity(3))'
if [ -e "$user_registry" ]; then
  echo "check-install: the import or an in-process solver wrote the registry $user_registry" >&2
  exit 1
fi
user_python "$work/solve.py"
expect_registered "$site/kelsparse/KelSparseExe" "after the first use"
echo "=== a registration whose program is gone is replaced; one that works is kept"
cp "$prefix/bin/KelSparseExe" "$work/KelSparseExe-gone"
KELSPARSE_REGISTRY="$user_registry" "$prefix/bin/kelsparse" register --server "$work/KelSparseExe-gone" >/dev/null
rm "$work/KelSparseExe-gone"
user_python "$work/solve.py" >/dev/null
expect_registered "$site/kelsparse/KelSparseExe" "over a registration whose program is gone"
KELSPARSE_REGISTRY="$user_registry" "$prefix/bin/kelsparse" register >/dev/null
user_python "$work/solve.py" >/dev/null
expect_registered "$prefix/bin/KelSparseExe" "over a working registration"
echo "=== installed package checked"
