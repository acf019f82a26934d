#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what the build needs, builds the release into
# `build` and runs the sparse analysis on the default generated input (arguments are passed on to
# kelsparse-analyse, for example a Matrix Market file or --generate 2d 300).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 2
exec build/kelsparse-analyse "$@"
