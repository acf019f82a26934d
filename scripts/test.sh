#!/usr/bin/env bash
# Builds the project and runs every test. KELSPARSE_SANITIZE=ON builds with the address and
# undefined-behaviour sanitizers into KELSPARSE_BUILD_DIR (default build, or build-asan).
#
# KELSPARSE_BLAS lists the BLAS settings to run the tests under, one ctest run each, without
# rebuilding (default: "default"):
#   default    the environment as it is
#   reference  the reference BLAS (Debian libblas3), preloaded in place of OpenBLAS's routines
#   NAME       OpenBLAS's kernels for one processor, OPENBLAS_CORETYPE=NAME (Haswell, SkylakeX, ...);
#              the processor must have the instructions they use
#   auto       default, then the kernels of each instruction set this processor has among Nehalem
#              (SSE4.2, no fused multiply-add), Haswell (AVX2 with FMA) and SkylakeX (AVX-512) but
#              the one the environment already chose, then reference
# Every setting runs even when an earlier one fails; the script fails when any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
sanitize=${KELSPARSE_SANITIZE:-OFF}
build=${KELSPARSE_BUILD_DIR:-build}
extra=()
if [ "$sanitize" = ON ]; then
  extra+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELSPARSE_BENCH=OFF)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  # Servers run with their standard error on /dev/null: every process writes its sanitizer
  # reports into this folder instead, and the run fails when any report is found there.
  case "$build" in /*) reports="$build/sanitizer-reports" ;; *) reports="$PWD/$build/sanitizer-reports" ;; esac
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:log_path=$reports/ubsan"
fi
# Compiled through ccache (installed with the packages above), the sources named relative to the
# build folder, so that a rebuild of unchanged sources, in this folder or another as deep, takes
# seconds.
if command -v ccache >/dev/null; then
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
cmake -S . -B "$build" -G Ninja -DKELSPARSE_WERROR=ON -DKELSPARSE_SANITIZE="$sanitize" "${extra[@]}" >/dev/null
cmake --build "$build" -j 2

# The OpenBLAS kernels this processor can run, each named with the flags it needs.
supported_kernels() {
  [ "$(uname -m)" = x86_64 ] || return 0
  local flags
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  local kernel need ok
  for kernel in "Nehalem:sse4_2" "Haswell:avx2 fma" "SkylakeX:avx512f avx512cd avx512bw avx512dq avx512vl"; do
    ok=yes
    for need in ${kernel#*:}; do
      [[ "$flags" == *" $need "* ]] || ok=no
    done
    [ "$ok" = yes ] && echo "${kernel%%:*}"
  done
  return 0
}

settings=()
for setting in ${KELSPARSE_BLAS:-default}; do
  if [ "$setting" = auto ]; then
    settings+=(default)
    while read -r kernel; do
      # the environment's own choice has just run as the default
      if [ "$kernel" != "${OPENBLAS_CORETYPE:-}" ]; then settings+=("$kernel"); fi
    done < <(supported_kernels)
    settings+=(reference)
  else
    settings+=("$setting")
  fi
done

reference_blas=/usr/lib/$(gcc -print-multiarch)/blas/libblas.so.3
# Every test runs under the first setting; the later settings run only the tests labelled "blas"
# (tests/CMakeLists.txt), whose results depend on how the BLAS rounds.
only=()
# Under the sanitizers, the soak of a thousand activations one after another (a count of leaked
# descriptors and servers, which the release run already checks) is left out: it finds no memory
# fault that one activation does not.
if [ "$sanitize" = ON ]; then only=(-E '^ServerFaults\.ManySequentialActivationsLeaveNothingBehind$'); fi
failed=()
first=yes
for setting in "${settings[@]}"; do
  selection=("${only[@]}")
  if [ "$first" = no ]; then selection+=(-L blas); fi
  first=no
  environment=()
  case "$setting" in
    default) what="the environment's BLAS (OPENBLAS_CORETYPE=${OPENBLAS_CORETYPE:-unset})" ;;
    reference)
      if [ ! -e "$reference_blas" ]; then
        echo "reference BLAS not found: $reference_blas (Debian package libblas3)" >&2
        exit 1
      fi
      environment=(LD_PRELOAD="$reference_blas${LD_PRELOAD:+ $LD_PRELOAD}")
      what="the reference BLAS ($reference_blas)" ;;
    *)
      environment=(OPENBLAS_CORETYPE="$setting")
      what="OpenBLAS kernels $setting (OPENBLAS_CORETYPE=$setting)" ;;
  esac
  if [ ${#settings[@]} -gt 1 ]; then echo "=== tests under $what"; fi
  env "${environment[@]}" ctest --test-dir "$build" --output-on-failure -j 2 "${selection[@]}" || failed+=("$setting")
done
if [ ${#settings[@]} -gt 1 ]; then
  echo "=== BLAS settings run: ${settings[*]}; failed: ${failed[*]:-none}"
fi
if [ "$sanitize" = ON ] && [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== sanitizer report $report"
    cat "$report"
  done
  failed+=("sanitizer reports")
fi
[ ${#failed[@]} -eq 0 ]
