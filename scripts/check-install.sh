#!/usr/bin/env bash
# Checks the installed package. Builds what is installed in the build folder (KELSPARSE_BUILD_DIR,
# default build), installs it into a temporary prefix, compiles every installed header on its own
# from the prefix, builds examples/ against the prefix with CMake (find_package(KelSparse)) and
# with pkg-config, registers the installed KelSparseExe in a private temporary registry
# (KELSPARSE_REGISTRY), runs both example programs, the installed `kelsparse` and (when the build
# has it) the installed Python module against it, waits for the server processes to end and
# removes everything it made.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"

build="${KELSPARSE_BUILD_DIR:-build}"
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

# The server processes started from the prefix (each ends about 6 s after its client released it).
servers() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$prefix/bin/KelSparseExe" ] && echo "${p#/proc/}"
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
targets=(KelSparseExe kelsparse kelsparse_client_package)
if [ "$python_module" = yes ]; then targets+=(kelsparse_python); fi
cmake --build "$build" -j 2 --target "${targets[@]}"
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
if [ "$python_module" = yes ]; then
  echo "=== the installed Python module (PYTHONPATH=$python_dir), in this process and through the server"
  PYTHONPATH="$python_dir" /usr/bin/python3 - <<'PYTHON'
import numpy as np
import scipy.sparse as sp
import kelsparse

A = sp.diags([np.full(50, 4.0), np.full(49, -1.0), np.full(49, -1.5)], [0, 1, -1], format="csc")
for server in (False, True):
    x = kelsparse.Solver(A, server=server).solve(A @ np.ones(50))
    assert np.allclose(x, 1.0, rtol=0, atol=1e-13), (server, x)
print("    kelsparse", kelsparse.__file__)
PYTHON
fi
"$prefix/bin/kelsparse" unregister >/dev/null
echo "=== installed package checked"
