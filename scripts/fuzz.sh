#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ (clang, address and undefined-behaviour sanitizers).
#
#   scripts/fuzz.sh --list            names the targets, one a line, with what each covers
#   scripts/fuzz.sh TARGET SECONDS    builds and runs one target for that many seconds
#   scripts/fuzz.sh all SECONDS       runs every target in turn, each for that many seconds
#
# The build lives in KELSPARSE_FUZZ_BUILD_DIR (default build-fuzz), configured with clang. Each run
# starts from the generated seeds (DIR/seeds, written afresh by fuzz-make-seeds) and the target's
# corpus of earlier runs (DIR/corpus/TARGET, which keeps growing). A crash, sanitizer report, leak,
# time-out or broken promise is saved as fuzz/findings/TARGET-<kind>-<hash> and makes the script
# exit non-zero; "all" runs every target even after a finding. Extra libFuzzer options can be given
# in KELSPARSE_FUZZ_OPTIONS (e.g. "-jobs=2 -workers=2"); KELSPARSE_FUZZ_AT_ONCE=N runs N targets side
# by side (one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(matrix_market ks30 ks20 stub)
describe() {
  case "$1" in
    matrix_market) echo "Matrix Market reader, from memory and from a file" ;;
    ks30) echo "KS30AD -> KS30BD JOB 1/2/3 -> KS30CD JOB 1-4, all TRANS; ks21_identify_btf; corrupted analyses" ;;
    ks20) echo "KS20AD -> KS20BD JOB 1/2/3 -> KS20CD, all TRANS; ks20_extract_pivots, ks21_identify_lu" ;;
    stub) echo "ServerStub on arbitrary request bodies, calls reaching an in-process service object and the kernels" ;;
  esac
}

usage() {
  echo "usage: scripts/fuzz.sh --list | TARGET SECONDS | all SECONDS   (targets: ${targets[*]})" >&2
  exit 2
}

if [ "${1:-}" = --list ]; then
  for t in "${targets[@]}"; do printf '%-14s %s\n' "$t" "$(describe "$t")"; done
  exit 0
fi
[ $# -eq 2 ] || usage
which=$1
seconds=$2
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
if [ "$which" = all ]; then
  run=("${targets[@]}")
else
  known=no
  for t in "${targets[@]}"; do [ "$t" = "$which" ] && known=yes; done
  [ "$known" = yes ] || usage
  run=("$which")
fi

./scripts/install-deps.sh
build=$(realpath -m "${KELSPARSE_FUZZ_BUILD_DIR:-build-fuzz}")  # absolute: the stub target changes directory
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
build_targets=(fuzz-make-seeds)
for t in "${run[@]}"; do build_targets+=("fuzz-$t"); done
cmake --build "$build" -j 2 --target "${build_targets[@]}"

rm -rf "$build/seeds"
"$build/fuzz-make-seeds" "$build/seeds"
mkdir -p fuzz/findings
findings=$(realpath fuzz/findings)

# Leaks count as findings; an undefined behaviour stops the run (the build makes every check fatal).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target for $seconds; fails on a finding.
fuzz_target() {
  local t=$1
  local corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== fuzz $t for ${seconds}s: $(describe "$t")"
  # The heap buffers of a service object may take up to 4 GiB by design (kelsparse/service.hpp);
  # the stub's calls are allowed that much in one allocation.
  local limits=(-rss_limit_mb=2560)
  case "$t" in
    matrix_market) limits+=(-max_len=8192) ;;
    ks30 | ks20) limits+=(-max_len=2048) ;;
    stub) limits=(-rss_limit_mb=4096 -malloc_limit_mb=4608 -max_len=16384) ;;
  esac
  # shellcheck disable=SC2086
  if "$build/fuzz-$t" -max_total_time="$seconds" -timeout=60 "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="$findings/$t-" ${KELSPARSE_FUZZ_OPTIONS:-} "$corpus" "$build/seeds/$t"; then
    echo "== fuzz $t: no finding"
  else
    echo "== fuzz $t: FINDING (reproducer under fuzz/findings/$t-*)" >&2
    return 1
  fi
}

# KELSPARSE_FUZZ_AT_ONCE targets run side by side (default 1: one after another), each on a core of
# its own for its whole time; the output of each is shown when it ends.
at_once=${KELSPARSE_FUZZ_AT_ONCE:-1}
[[ "$at_once" =~ ^[1-9][0-9]*$ ]] || usage
failed=()
running=()
finish_running() {
  local t
  for t in "${running[@]}"; do
    wait "${pids[$t]}" || failed+=("$t")
    cat "$build/fuzz-$t.log"
  done
  running=()
}
declare -A pids=()
for t in "${run[@]}"; do
  if [ "$at_once" -eq 1 ]; then
    fuzz_target "$t" || failed+=("$t")
    continue
  fi
  fuzz_target "$t" >"$build/fuzz-$t.log" 2>&1 &
  pids[$t]=$!
  running+=("$t")
  if [ ${#running[@]} -ge "$at_once" ]; then finish_running; fi
done
finish_running
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#run[@]} target(s), ${seconds}s each, no finding"
