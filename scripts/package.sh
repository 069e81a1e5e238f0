#!/usr/bin/env bash
# Builds the Debian packages from a clean build directory, build/package: installs what is
# missing, configures a release build with Debian's hardening flags, makes the agent's and the
# server's .deb with CPack and checks both with lintian. Arguments go to CMake, for example
# the release's settings:
#   bash scripts/package.sh -DMONITOR_DEFAULT_ORIGIN=https://… -DMONITOR_DEFAULT_TOKEN=…
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# dpkg-shlibdeps (dpkg-dev) and file let CPack name the libraries the programs need.
packages=(dpkg-dev file lintian)
scripts/install-deps.sh "${packages[@]}"

build=build/package
rm -rf "$build"
# The files CPack packs take their modes from the install rules; the directories it makes
# take them from the umask.
umask 022

# All of Debian's hardening, immediate binding included. CMake reads no CPPFLAGS, so the
# preprocessor's part (_FORTIFY_SOURCE) rides on CXXFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DMONITOR_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)

for deb in "$build"/*.deb; do
  echo
  echo "$deb: $(du -k "$deb" | cut -f1) KiB packed, $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
  echo "Depends: $(dpkg-deb -f "$deb" Depends)"
  echo "lintian:"
  lintian --fail-on error,warning --display-info "$deb"
done
echo
echo "lintian found no errors or warnings."
