#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, or only the
# packages named as arguments (the Windows suite and the package script bring their own
# lists). Quiet and quick when everything is already there; apt-get update runs only
# when something is missing.
set -euo pipefail

packages=("$@")
[[ ${#packages[@]} -gt 0 ]] || packages=(
  g++ cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-qpa-plugins qt6-l10n-tools
  libboost1.81-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libzip-dev libsqlite3-dev libcpp-httplib-dev libpq-dev postgresql-15
  prometheus-cpp-dev libsystemd-dev
  libgtest-dev libgmock-dev
  clang-19 libclang-rt-19-dev
  mtr-tiny iproute2 nftables
  xvfb xauth dbus-daemon at-spi2-core python3-pyatspi fonts-dejavu-core
  librsvg2-bin desktop-file-utils appstream man-db
  chromium
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run this script as root, or install them with apt-get." >&2
  exit 1
fi

echo "Installing ${missing[*]}…"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
