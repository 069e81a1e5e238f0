#!/usr/bin/env bash
# Builds the Windows release of this clone's commit twice, in two fresh clones at paths of
# different lengths, the second on another file system where there is one (/dev/shm, which
# lists a folder's files in another order), each with its own build of libcurl and libzip
# and without ccache, and
# compares the two: the setup program, the zip, SHA256SUMS and every file the zip holds must
# be the same to the byte. About 25 minutes on 2 cores; not part of the README's test command.
#
#   bash scripts/test-reproducible.sh [WORK-FOLDER [SECOND-FOLDER]]
#
# Both builds embed the same WinMTR archives: the real ones in assets/winmtr when present,
# else the stand-ins of the Windows test build (made here when missing). The folder is kept
# when a byte differs, for a closer look; otherwise it is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "The clone has uncommitted changes; the builds use the commit only." >&2
fi
commit=$(git rev-parse HEAD)

work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vexal-reproducible.XXXXXX")}
mkdir -p "$work"
work=$(realpath "$work")
second_root=${2:-}
if [[ -z $second_root && -d /dev/shm && -w /dev/shm ]]; then
  second_root=$(mktemp -d /dev/shm/vexal-reproducible.XXXXXX)
fi
second_root=$(realpath "${second_root:-$work}")

# The WinMTR archives both builds carry.
archives=$source/assets/winmtr
if [[ ! -f $archives/WinMTR-x64.zip ]]; then
  scripts/install-deps.sh cmake ninja-build zip g++-mingw-w64-x86-64-posix \
    gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.81-dev qt6-base-dev qt6-l10n-tools \
    librsvg2-bin icoutils googletest nsis
  scripts/build-windows-deps.sh
  qt=$(scripts/build-windows-qt.sh)
  cmake --preset windows -DMONITOR_WINDOWS_QT="$qt" >/dev/null
  cmake --build --preset windows --target winmtr_stand_in_archives
  archives=$source/build/windows/winmtr-stand-in
fi
mkdir -p "$work/winmtr"
cp "$archives"/WinMTR-x64.zip "$archives"/WinMTR-x86.zip "$work/winmtr/"

# No compiler cache: an object made in the other clone would hide a path that differs.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

clones=("$work/a" "$second_root/the-second-clone-of-b")
for clone in "${clones[@]}"; do
  rm -rf "$clone"
  git clone -q --no-local "$source" "$clone"
  git -C "$clone" checkout -q "$commit"
  echo "Building the release in $clone…"
  started=$SECONDS
  (cd "$clone" && bash scripts/package-windows.sh -DMONITOR_WINMTR_ARCHIVES="$work/winmtr") \
    >"$clone.log" 2>&1 || { tail -30 "$clone.log" >&2; exit 1; }
  echo "  built in $((SECONDS - started)) s"
done

first=${clones[0]}/build/windows-release/packages
second=${clones[1]}/build/windows-release/packages
different=0
compare() {
  if cmp -s "$1" "$2"; then
    echo "same       $3"
  else
    echo "DIFFERENT  $3 ($(cmp -l "$1" "$2" 2>/dev/null | wc -l) bytes differ, sizes $(stat -c %s "$1") and $(stat -c %s "$2"))"
    different=1
  fi
}

echo
echo "Comparing the two builds of $commit:"
for name in SHA256SUMS $(cd "$first" && ls -- *.exe *.zip); do
  compare "$first/$name" "$second/$name" "$name"
done
for build in "${clones[@]}"; do
  rm -rf "$build.unpacked"
  mkdir "$build.unpacked"
  unzip -q "$build"/build/windows-release/packages/*.zip -d "$build.unpacked"
done
(cd "${clones[0]}.unpacked" && find . -type f | sort) >"$work/files-a"
(cd "${clones[1]}.unpacked" && find . -type f | sort) >"$work/files-b"
if ! cmp -s "$work/files-a" "$work/files-b"; then
  echo "DIFFERENT  the zips' file lists:"
  diff "$work/files-a" "$work/files-b" || true
  different=1
fi
while read -r file; do
  compare "${clones[0]}.unpacked/$file" "${clones[1]}.unpacked/$file" "  in the zip: ${file#./}"
done <"$work/files-a"

echo
if ((different)); then
  echo "The two builds differ; both are kept: ${clones[*]}."
  exit 1
fi
echo "The two builds are the same to the byte:"
cat "$first/SHA256SUMS"
rm -rf "$work" "${clones[1]}" "${clones[1]}.unpacked" "${clones[1]}.log"
rmdir "$second_root" 2>/dev/null || true
