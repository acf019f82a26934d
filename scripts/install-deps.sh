#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and `pip install .` need, when any
# is missing (ssh and iproute2 for the tests of jobs on several hosts).
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libopenblas-dev libsuitesparse-dev libsuperlu-dev libblas3 nlohmann-json3-dev libcli11-dev clang libclang-rt-14-dev pkg-config
  pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest python3-matplotlib chromium libmumps-dev openmpi-bin
  python3-pip python3-setuptools python3-wheel python3-venv ccache openssh-server openssh-client iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
