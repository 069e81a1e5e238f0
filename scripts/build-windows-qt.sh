#!/usr/bin/env bash
# Builds Qt for Windows (qtbase from Debian's own source package, the same version as the
# build machine's Qt, whose moc, rcc and uic it uses) with mingw-w64, once per machine,
# into a cache outside the clone:
#   ${XDG_CACHE_HOME:-~/.cache}/vexal-monitor/qt-<version>-mingw64-<options hash>
# A changed option builds a new one; an interrupted build resumes where it stopped.
# Prints the installed prefix as its last line.
#
# Shared libraries, as the LGPL expects of a program that ships Qt. Only what the window
# and its tests use: Core, Gui, Widgets, Test, the windows and offscreen platform plugins.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/deb-src.sh

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null | sed 's/[-+].*//')
if [[ -z $version ]]; then
  echo "qt6-base-dev is not installed: the Windows Qt uses its host tools" >&2
  exit 1
fi

options=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_network=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_jpeg=OFF
  # Debian's source drops the Windows tablet headers that the windows plugin would include.
  -DFEATURE_tabletevent=OFF
  # The windows plugin links the DirectWrite font database that direct2d brings; the
  # separate Direct2D platform plugin is not needed.
  -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF
)
toolchain='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
'
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
# The same bytes on every machine, as the Windows downloads carry these DLLs: no link time in
# their headers, the build folder's paths written relatively, and the time of Debian's
# source package wherever a time is stored.
reproducible='-Wl,--no-insert-timestamp; -ffile-prefix-map=<work>/=; SOURCE_DATE_EPOCH'
hash=$(printf '%s\n' "${options[@]}" "$toolchain" "$compiler" "$reproducible" |
  sha256sum | cut -c1-12)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexal-monitor
prefix=$cache/qt-$version-mingw64-$hash
work=$prefix.build
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$work"
exec 9>"$work/.lock"
# Two test runs on one machine build it once: the second waits for the first.
if ! flock -n 9; then
  echo "Another build of Qt for Windows is running; waiting for it…" >&2
  flock 9
  if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
  fi
fi

echo "Building Qt $version for Windows into $prefix (once per machine; about 35 minutes on 2 cores)…" >&2
source_dir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
if [[ -z $source_dir || ! -f $work/.fetched ]]; then
  ensure_deb_src
  echo "Fetching Debian's source of qt6-base…" >&2
  rm -rf "$work"/qt6-base*
  (cd "$work" && fetch_sources "$work/apt-source.log" "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)")
  source_dir=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
  touch "$work/.fetched"
fi

printf '%s' "$toolchain" >"$work/toolchain.cmake"
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
if [[ ! -f $work/build/build.ninja ]]; then
  echo "Configuring Qt for Windows…" >&2
  logged "$work/configure.log" cmake -S "$source_dir" -B "$work/build" "${options[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work/=" \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp
fi

echo "Compiling Qt for Windows; progress every 50 steps…" >&2
# The whole output goes to a log; every 50th step is shown, so that a long build is seen
# moving without flooding the test log.
set +e
NINJA_STATUS='[%f/%t] ' cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 &
builder=$!
shown=0
while kill -0 "$builder" 2>/dev/null; do
  sleep 10
  step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/build.log" | tail -1)
  done_steps=${step#[}
  done_steps=${done_steps%%/*}
  if [[ -n $done_steps ]] && ((done_steps >= shown + 50)); then
    echo "  Qt for Windows: step $step" >&2
    shown=$done_steps
  fi
done
wait "$builder"
status=$?
set -e
if ((status != 0)); then
  grep -B2 -A20 'FAILED:' "$work/build.log" | head -60 >&2
  echo "Failed: the Qt build; the whole output is in $work/build.log" >&2
  exit 1
fi

logged "$work/install.log" cmake --install "$work/build"
touch "$prefix/.complete"
# The sources and objects are 2 GB; the installed Qt is what is kept.
rm -rf "$work"
echo "Qt for Windows is ready." >&2
echo "$prefix"
