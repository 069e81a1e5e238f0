#!/usr/bin/env bash
# Cross-builds the agent for Windows with mingw-w64 (the core, the programs, the window and
# their tests) and runs the tests under wine in a fresh wine prefix inside build/, with no
# network but loopback and a virtual X display of its own. Installs what is missing; libcurl
# and libzip are built once from Debian's sources (scripts/build-windows-deps.sh), Qt once
# per machine into a cache outside the clone (scripts/build-windows-qt.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build dpkg-dev zip
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest libboost1.81-dev wine64
  qt6-base-dev librsvg2-bin icoutils fonts-dejavu-core xvfb nsis
)
scripts/install-deps.sh "${packages[@]}"

scripts/build-windows-deps.sh
qt=$(scripts/build-windows-qt.sh)
cmake --preset windows -DMONITOR_WINDOWS_QT="$qt" >/dev/null
cmake --build --preset windows

wine=$(command -v wine64 || true)
[[ -n $wine ]] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver

build=$PWD/build/windows
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX" "$build"/tests/*/gtest-results

stop_wine() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT

# Wine draws Windows windows through X: the window's suites get a virtual display, started
# before the prefix's first program (a prefix first started without a display cannot make
# windows later).
run_suite() {
  local display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X${display#:} ]] && break
    sleep 0.1
  done
  timeout 120 "$wine" wineboot --init >/dev/null 2>&1
  # This wine says Windows 7 unless told otherwise; the agent and its setup program need 10.
  timeout 60 "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
  # Let the prefix's start-up processes end before the first test program starts.
  timeout 60 "$wineserver" -w || true
  ctest --preset windows
}

# A network namespace of its own holds nothing but loopback; without the rights for one,
# the tests still reach only loopback addresses.
if [[ $(id -u) -eq 0 ]] && command -v unshare ip >/dev/null && unshare --net true 2>/dev/null; then
  export -f run_suite
  export wine wineserver
  unshare --net bash -c 'ip link set lo up && run_suite'
else
  run_suite
fi

# How many test cases ran under wine, from the reports of the programs: GoogleTest's
# <testsuites> and QtTest's JUnit <testsuite>, each at the start of its report's line.
cat "$build"/tests/*/gtest-results/*.xml 2>/dev/null |
  sed -n -e 's/^<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' \
         -e 's/^<testsuite name="[^"]*" .* tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' |
  awk '{ tests += $1; failures += $2; programs += 1 }
       END { printf "Under wine: %d test cases in %d programs, %d failed\n", tests, programs, failures }'
