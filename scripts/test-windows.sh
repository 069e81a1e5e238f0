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
  qt6-base-dev qt6-l10n-tools librsvg2-bin icoutils fonts-dejavu-core xvfb nsis locales
  osslsigncode openssl unzip softhsm2 libengine-pkcs11-openssl
)
scripts/install-deps.sh "${packages[@]}"
# The window's case for the system's language runs in a German locale, which wine takes only
# from a locale that the C library has.
locale -a | grep -qx 'de_DE.utf8' || localedef -i de_DE -c -f UTF-8 de_DE.UTF-8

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
# Wine maps Windows file names to Unix ones through the locale's character set: under C or
# POSIX (a cron job, `env -i`, a bare container) every name outside ASCII fails, which the
# tests of such names would take for the program's fault. Windows has no such limit.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX" "$build"/tests/*/gtest-results

# The processes still running from this suite: wine gives each program of the prefix the
# prefix in its environment.
left_behind() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    fi
  done
  if [[ -n ${1:-} ]] && kill -0 "$1" 2>/dev/null; then echo "$1 Xvfb"; fi
}

# What the suite starts ends with it, whether it passes, fails or is interrupted (Ctrl-C,
# SIGTERM): its virtual display, the suite itself (in a session of its own, so that one signal
# reaches all of it) and every program of its wine prefix with the prefix's wine server.
xvfb=
suite=
stop_suite() {
  if [[ -n $suite ]]; then
    kill -TERM -- "-$suite" 2>/dev/null || true
    wait "$suite" 2>/dev/null || true
    suite=
  fi
  local running pid gone
  running=$(left_behind | cut -d ' ' -f 1)
  "$wineserver" -k 2>/dev/null || true
  timeout 60 "$wineserver" -w 2>/dev/null || true
  # Debian's wine keeps the server's socket in a directory of its own under the temporary
  # directory, which the prefix names; the next run's fresh prefix would not find it again.
  local sockets
  sockets=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  if [[ $sockets == wine-?????? ]]; then rm -rf "${TMPDIR:-/tmp}/$sockets"; fi
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  fi
  # Wine's server and services run apart from the script, so the machine's init reaps them
  # once they have ended: wait (10 s at most) until they are gone from the process table.
  for _ in $(seq 100); do
    gone=1
    for pid in $running; do [[ -e /proc/$pid ]] && gone=0; done
    ((gone)) && break
    sleep 0.1
  done
}
trap stop_suite EXIT
trap 'stop_suite; exit 130' INT
trap 'stop_suite; exit 143' TERM

# Wine draws Windows windows through X: the suite gets a virtual display of its own, started
# before the prefix's first program (a prefix first started without a display cannot make
# windows later). Xvfb picks a free display number itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$build/xvfb-display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [[ -s $build/xvfb-display ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[[ -s $build/xvfb-display ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$build/xvfb-display")

run_suite() {
  timeout 120 "$wine" wineboot --init >/dev/null 2>&1
  # This wine says Windows 7 unless told otherwise; the agent and its setup program need 10.
  timeout 60 "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
  # Let the prefix's start-up processes end before the first test program starts.
  timeout 60 "$wineserver" -w || true
  ctest --preset windows
}

# A network namespace of its own holds nothing but loopback; without the rights for one,
# the tests still reach only loopback addresses.
export -f run_suite
export wine wineserver
if [[ $(id -u) -eq 0 ]] && command -v unshare ip >/dev/null && unshare --net true 2>/dev/null; then
  setsid unshare --net bash -c 'ip link set lo up && run_suite' &
else
  setsid bash -c run_suite &
fi
suite=$!
status=0
wait "$suite" || status=$?
suite=
xvfb_pid=$xvfb
stop_suite

# How many test cases ran under wine, from the reports of the programs: GoogleTest's
# <testsuites> and QtTest's JUnit <testsuite>, each at the start of its report's line.
cat "$build"/tests/*/gtest-results/*.xml 2>/dev/null |
  sed -n -e 's/^<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' \
         -e 's/^<testsuite name="[^"]*" .* tests="\([0-9]*\)" failures="\([0-9]*\)".*/\1 \2/p' |
  awk '{ tests += $1; failures += $2; programs += 1 }
       END { printf "Under wine: %d test cases in %d programs, %d failed\n", tests, programs, failures }'

left=$(left_behind "$xvfb_pid")
if [[ -n $left ]]; then
  echo "Left running after the suite:" >&2
  echo "$left" >&2
  exit 1
fi
exit "$status"
