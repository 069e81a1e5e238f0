#!/usr/bin/env bash
# Cross-builds the core, its tests and the programs without a window for Windows with
# mingw-w64, and runs the tests under wine in a fresh wine prefix inside build/, with no
# network but loopback. Installs what is missing; libcurl and libzip are built once from
# Debian's sources (scripts/build-windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build dpkg-dev zip
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest libboost1.81-dev wine64
)
scripts/install-deps.sh "${packages[@]}"

scripts/build-windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

wine=$(command -v wine64 || true)
[[ -n $wine ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver

build=$PWD/build/windows
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installers, and no window: the tests are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX" "$build"/tests/*/gtest-results

stop_wine() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT

run_suite() {
  "$wine" wineboot --init >/dev/null 2>&1
  ctest --preset windows
}

# A network namespace of its own holds nothing but loopback; without the rights for one,
# the tests still reach only loopback addresses.
if [[ $(id -u) -eq 0 ]] && command -v unshare ip >/dev/null && unshare --net true 2>/dev/null; then
  export -f run_suite
  export wine
  unshare --net bash -c 'ip link set lo up && run_suite'
else
  run_suite
fi

# How many GoogleTest cases ran under wine, from the reports of the test programs.
cat "$build"/tests/*/gtest-results/*.xml 2>/dev/null |
  sed -n 's/^<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="\([0-9]*\)".*/\1 \2 \3/p' |
  awk '{ tests += $1; failures += $2; disabled += $3; programs += 1 }
       END { printf "Under wine: %d GoogleTest cases in %d programs, %d failed, %d disabled\n",
             tests, programs, failures, disabled }'
