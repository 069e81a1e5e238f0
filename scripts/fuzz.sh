#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, starting from its seed corpus in
# fuzz/corpus. Prints one line per target:
#   fuzz: TARGET execs=N crashes=N
# and fails if any target crashed; the crashing input is left in build/fuzz/crashes/.
#
#   scripts/fuzz.sh [SECONDS]      (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/corpus" "$build/crashes" "$build/logs"
# Leaks are findings too; the suppressions are the test suites' own.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  # New inputs go to the build directory; the committed seeds stay as they are.
  corpus="$build/corpus/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus"
  rm -f "$build/crashes/$target"-*
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ -z "$execs" ]]; then
    execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  crashes=$(find "$build/crashes" -name "$target-*" | wc -l)
  if [[ $status -ne 0 && $crashes -eq 0 ]]; then
    crashes=1  # ended abnormally without leaving an input: still a failure
  fi
  echo "fuzz: $target execs=${execs:-0} crashes=$crashes"
  if [[ $crashes -ne 0 ]]; then
    failed=1
    grep -m 5 -E 'ERROR|broken promise|runtime error' "$log" >&2 || true
    echo "  log: $log" >&2
  fi
done
exit $failed
