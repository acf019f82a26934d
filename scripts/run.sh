#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what the build needs, builds everything the
# installation takes into `build` (KELSPARSE_BUILD_DIR names another folder): the server with its
# worker program, the `kelsparse` command, the client library and the Python module (build/python),
# but not the tests and benchmarks (./scripts/test.sh builds those); registers the server
# in a private registry inside the build folder (registry.json, through KELSPARSE_REGISTRY), and
# solves through a server process a generated circuit-like system of order 100000 and the bundled
# matrix data/convdiff2d_12.mtx. Arguments replace the two default systems: they are passed on to
# `kelsparse solve`, for example a Matrix Market file with --rhs b.mtx, or --generate 3d 40.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build="${KELSPARSE_BUILD_DIR:-build}"
# Compiled through ccache, as ./scripts/test.sh does.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2 --target kelsparse_package

# The server's log (KelSparseExe.out) goes to the build folder too.
export KELSPARSE_REGISTRY="$PWD/$build/registry.json"
"$build/kelsparse" register
if [ $# -gt 0 ]; then
  exec "$build/kelsparse" solve --workdir "$build" "$@"
fi
echo
echo "=== kelsparse solve --generate circuit 100000"
"$build/kelsparse" solve --workdir "$build" --generate circuit 100000
echo
echo "=== kelsparse solve data/convdiff2d_12.mtx"
"$build/kelsparse" solve --workdir "$build" data/convdiff2d_12.mtx
