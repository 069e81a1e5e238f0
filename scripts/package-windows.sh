#!/usr/bin/env bash
# Makes the Windows downloads from a clean build directory, build/windows-release: installs
# what is missing, cross-builds the release (no tests) with mingw-w64 and Qt for Windows,
# and makes with CPack
#   build/windows-release/packages/vexal-monitor-<version>-win64-setup.exe  (NSIS, 64-bit)
#   build/windows-release/packages/vexal-monitor-<version>-win64.zip        (portable)
# and their SHA-256 in build/windows-release/packages/SHA256SUMS.
# The build carries the WinMTR archives in assets/winmtr (see assets/winmtr/README.md) and
# refuses to configure without them.
#
# Signing (Authenticode, SHA-256, with osslsigncode: both programs, the uninstaller and the
# setup program):
#   --sign-pkcs12 FILE   the certificate and key as a PKCS#12 file; its password, if any, in
#                        the environment variable MONITOR_SIGN_PASSWORD, never an argument
#   --sign-pkcs11 URI    instead, a key on a hardware token (pkcs11:token=…;object=…), with
#   --sign-certs FILE    its certificate chain (PEM), and
#   --pkcs11-module FILE the token's PKCS#11 module (default OpenSC's); the PIN in
#                        MONITOR_SIGN_PASSWORD
#   --timestamp URL      an RFC 3161 time-stamping service (none unless given)
# Other arguments go to CMake, for example a release's settings:
#   bash scripts/package-windows.sh -DMONITOR_DEFAULT_ORIGIN=https://… -DMONITOR_DEFAULT_TOKEN=…
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what is given here signs: a key left in the environment from elsewhere does not.
unset MONITOR_SIGN_PKCS12 MONITOR_SIGN_PKCS11 MONITOR_SIGN_CERTS MONITOR_SIGN_PKCS11_MODULE \
  MONITOR_SIGN_TIMESTAMP
cmake_arguments=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --sign-pkcs12 | --sign-pkcs11 | --sign-certs | --pkcs11-module | --timestamp)
      [[ $# -ge 2 ]] || { echo "$1 needs a value" >&2; exit 2; }
      case $1 in
        --sign-pkcs12) export MONITOR_SIGN_PKCS12=$(realpath "$2") ;;
        --sign-pkcs11) export MONITOR_SIGN_PKCS11=$2 ;;
        --sign-certs) export MONITOR_SIGN_CERTS=$(realpath "$2") ;;
        --pkcs11-module) export MONITOR_SIGN_PKCS11_MODULE=$2 ;;
        --timestamp) export MONITOR_SIGN_TIMESTAMP=$2 ;;
      esac
      shift 2
      ;;
    *)
      cmake_arguments+=("$1")
      shift
      ;;
  esac
done
signing=${MONITOR_SIGN_PKCS12:-${MONITOR_SIGN_PKCS11:-}}
if [[ -n ${MONITOR_SIGN_PKCS12:-} && -n ${MONITOR_SIGN_PKCS11:-} ]]; then
  echo "Give --sign-pkcs12 or --sign-pkcs11, not both." >&2
  exit 2
fi
if [[ -n ${MONITOR_SIGN_PKCS11:-} && -z ${MONITOR_SIGN_CERTS:-} ]]; then
  echo "--sign-pkcs11 needs --sign-certs FILE, the certificate chain of the key." >&2
  exit 2
fi
if [[ -n ${MONITOR_SIGN_TIMESTAMP:-} && -z $signing ]]; then
  echo "--timestamp needs --sign-pkcs12 or --sign-pkcs11." >&2
  exit 2
fi

packages=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.81-dev
  qt6-base-dev qt6-l10n-tools librsvg2-bin icoutils nsis osslsigncode zip
)
[[ -n ${MONITOR_SIGN_PKCS11:-} ]] && packages+=(libengine-pkcs11-openssl opensc-pkcs11)
scripts/install-deps.sh "${packages[@]}"

scripts/build-windows-deps.sh
qt=$(scripts/build-windows-qt.sh)

# The same commit gives the same bytes: every time stored in the downloads is the commit's,
# and the zip's local times are UTC.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "Not a git clone: set SOURCE_DATE_EPOCH to the release's time." >&2; exit 2; }
fi
export SOURCE_DATE_EPOCH TZ=UTC

build=build/windows-release
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMONITOR_BUILD_TESTS=OFF -DMONITOR_WARNINGS_AS_ERRORS=ON \
  -DMONITOR_WINDOWS_QT="$qt" "${cmake_arguments[@]}" >/dev/null
cmake --build "$build"
(cd "$build" && cpack -B packages >/dev/null)

echo
if [[ -n $signing ]]; then
  echo "Signed: both programs, the uninstaller and the setup program (Authenticode, SHA-256${MONITOR_SIGN_TIMESTAMP:+, time-stamped})."
else
  echo "Not signed: give --sign-pkcs12 FILE or --sign-pkcs11 URI to sign the programs and the setup program."
fi
for download in "$build"/packages/*.exe "$build"/packages/*.zip; do
  echo "$download: $(du -k "$download" | cut -f1) KiB"
done
installed=$(du -sk "$build/packages/_CPack_Packages/win64/ZIP/"*/ | cut -f1)
echo "Installed: $installed KiB"
# What a player or a mirror checks a download against: sha256sum -c SHA256SUMS.
(cd "$build/packages" && sha256sum -- *.exe *.zip >SHA256SUMS)
echo "SHA-256, also in $build/packages/SHA256SUMS:"
cat "$build/packages/SHA256SUMS"
