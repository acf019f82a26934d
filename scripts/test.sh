#!/usr/bin/env bash
# Builds the project and runs every test. KELSPARSE_SANITIZE=ON builds with the address and
# undefined-behaviour sanitizers into KELSPARSE_BUILD_DIR (default build, or build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
sanitize=${KELSPARSE_SANITIZE:-OFF}
build=${KELSPARSE_BUILD_DIR:-build}
extra=()
if [ "$sanitize" = ON ]; then
  extra+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELSPARSE_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
fi
cmake -S . -B "$build" -G Ninja -DKELSPARSE_WERROR=ON -DKELSPARSE_SANITIZE="$sanitize" "${extra[@]}" >/dev/null
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure -j 2
