#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test; then runs the agent's suites under ThreadSanitizer, the Windows
# suites under wine, the Debian packages' test and each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Rebuilds after a change, and every later clone on the machine, are much quicker with the
# compiler cache that install-deps.sh brings. Paths below the clone are hashed relative to
# it, so every clone on the machine shares it.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD
fi
cmake --preset asan -DMONITOR_PROMTOOL="$(scripts/fetch-promtool.sh)" >/dev/null
cmake --build --preset asan
ctest --preset asan --parallel 4

cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan --parallel 4

scripts/test-windows.sh

# Both Debian packages built, installed, run as their unit runs the server, and purged.
bash packaging/package_test.sh

scripts/fuzz.sh 10
