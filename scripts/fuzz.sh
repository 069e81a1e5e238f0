#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, starting from its seed corpus in
# fuzz/corpus. Prints one line per target, in the targets' order:
#   fuzz: TARGET execs=N crashes=N
# and fails if any target crashed; the crashing input is left in build/fuzz/crashes/.
#
#   scripts/fuzz.sh [SECONDS] [--runs N] [--jobs N]
#
# SECONDS (default 10) is each target's time; with --runs a target also stops after N
# executions, so SECONDS becomes its limit. --jobs runs that many targets at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh [SECONDS] [--runs N] [--jobs N]" >&2
  exit 2
}
seconds=10
runs=-1
jobs=1
while (($#)); do
  case $1 in
    --runs) (($# >= 2)) || usage; runs=$2; shift 2 ;;
    --jobs) (($# >= 2)) || usage; jobs=$2; shift 2 ;;
    *) seconds=$1; shift ;;
  esac
done
for number in "$seconds" "$jobs"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || usage
done
[[ "$runs" == -1 || "$runs" =~ ^[1-9][0-9]*$ ]] || usage

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/corpus" "$build/crashes" "$build/logs"
# Leaks are findings too; the suppressions are the test suites' own.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target and leaves its line in the logs directory.
fuzz_target() {
  local target=$1
  # New inputs go to the build directory; the committed seeds stay as they are.
  local corpus="$build/corpus/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus"
  rm -f "$build/crashes/$target"-*
  local status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "$corpus" "fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  local execs crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ -z "$execs" ]]; then
    execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  crashes=$(find "$build/crashes" -name "$target-*" | wc -l)
  if [[ $status -ne 0 && $crashes -eq 0 ]]; then
    crashes=1  # ended abnormally without leaving an input: still a failure
  fi
  echo "fuzz: $target execs=${execs:-0} crashes=$crashes" >"$log.line"
}

targets=()
for seeds in fuzz/corpus/*/; do
  targets+=("$(basename "$seeds")")
done
running=0
for target in "${targets[@]}"; do
  if ((running == jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  line=$(cat "$build/logs/$target.log.line")
  echo "$line"
  if [[ $line != *" crashes=0" ]]; then
    failed=1
    grep -m 5 -E 'ERROR|broken promise|runtime error' "$build/logs/$target.log" >&2 || true
    echo "  log: $build/logs/$target.log" >&2
  fi
done
exit $failed
