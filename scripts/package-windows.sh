#!/usr/bin/env bash
# Makes the Windows downloads from a clean build directory, build/windows-release: installs
# what is missing, cross-builds the release (no tests) with mingw-w64 and Qt for Windows,
# and makes with CPack
#   build/windows-release/packages/vexal-monitor-<version>-win64-setup.exe  (NSIS, 64-bit)
#   build/windows-release/packages/vexal-monitor-<version>-win64.zip        (portable)
# The build carries the WinMTR archives in assets/winmtr (see assets/winmtr/README.md) and
# refuses to configure without them. Arguments go to CMake, for example a release's settings:
#   bash scripts/package-windows.sh -DMONITOR_DEFAULT_ORIGIN=https://… -DMONITOR_DEFAULT_TOKEN=…
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.81-dev
  qt6-base-dev qt6-l10n-tools librsvg2-bin icoutils nsis
)
scripts/install-deps.sh "${packages[@]}"

scripts/build-windows-deps.sh
qt=$(scripts/build-windows-qt.sh)

build=build/windows-release
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMONITOR_BUILD_TESTS=OFF -DMONITOR_WARNINGS_AS_ERRORS=ON \
  -DMONITOR_WINDOWS_QT="$qt" "$@" >/dev/null
cmake --build "$build"
(cd "$build" && cpack -B packages >/dev/null)

echo
for download in "$build"/packages/*.exe "$build"/packages/*.zip; do
  echo "$download: $(du -k "$download" | cut -f1) KiB"
done
installed=$(du -sk "$build/packages/_CPack_Packages/win64/ZIP/"*/ | cut -f1)
echo "Installed: $installed KiB"
