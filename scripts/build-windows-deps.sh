#!/usr/bin/env bash
# Builds the libraries that Debian has no mingw-w64 package of, libcurl (Schannel: the
# Windows trust store) and libzip, from Debian's own source packages into
# build/windows-deps/prefix. Static libraries only; skipped when already built. Debian's
# copyright file and the source version of each go to share/licenses/<name>/, for the
# Windows packages that carry the programs linked with them.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/windows-deps
prefix=$root/prefix
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

# Copies the licence file and the source package version of each library from its
# unpacked Debian source in $root/src.
install_licences() {
  local name directory
  for name in curl libzip; do
    directory=$(find "$root/src" -maxdepth 1 -type d -name "$name-[0-9]*" | head -1)
    [[ -n $directory ]] || return 1
    mkdir -p "$prefix/share/licenses/$name"
    cp "$directory/debian/copyright" "$prefix/share/licenses/$name/copyright" || return 1
    dpkg-parsechangelog -l "$directory/debian/changelog" -S Version \
      >"$prefix/share/licenses/$name/version" || return 1
  done
}

# The build's settings, kept in .complete: a prefix built with others is built again.
# Source paths are written relative to $root, so that the programs linked with these
# libraries hold no path of this clone.
flags="-ffile-prefix-map=$root/="
stamp="flags: $flags"

if [[ -f $prefix/.complete && $(cat "$prefix/.complete") == "$stamp" ]]; then
  # A prefix from before the licences were kept gets them from the sources beside it.
  [[ -f $prefix/share/licenses/libzip/version ]] || install_licences ||
    { rm -f "$prefix/.complete"; exec "$0"; }
  exit 0
fi

source scripts/lib/deb-src.sh
ensure_deb_src

rm -rf "$root/src" "$prefix"
mkdir -p "$root/src" "$prefix/include"
cd "$root/src"
echo "Fetching the Debian sources of curl and libzip…"
fetch_sources "$root/apt-source.log" curl libzip
curl_dir=$(find . -maxdepth 1 -type d -name 'curl-*' | head -1)
libzip_dir=$(find . -maxdepth 1 -type d -name 'libzip-*' | head -1)

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_C_FLAGS="$flags"
             -DCMAKE_INSTALL_PREFIX="$prefix" -DMONITOR_WINDOWS_PREFIX="$prefix"
             -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)

echo "Building libcurl for Windows…"
# HTTP only, with Schannel for TLS; the standard proxy variables are read as on Linux.
logged "$root/curl-configure.log" cmake -S "$curl_dir" -B curl-build "${cmake_cross[@]}" \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF \
  -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF -DCURL_DISABLE_LDAP=ON \
  -DENABLE_UNIX_SOCKETS=OFF
logged "$root/curl-build.log" cmake --build curl-build -j "$jobs"
logged "$root/curl-install.log" cmake --install curl-build

echo "Building libzip for Windows…"
# zlib from Debian's mingw-w64 package; Windows' own crypto for encrypted entries.
logged "$root/libzip-configure.log" cmake -S "$libzip_dir" -B libzip-build "${cmake_cross[@]}" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
logged "$root/libzip-build.log" cmake --build libzip-build -j "$jobs"
logged "$root/libzip-install.log" cmake --install libzip-build

# Boost's header-only libraries (Asio, Beast) are the same for every target; only the
# boost directory is offered, never the rest of the build machine's headers.
ln -sfn /usr/include/boost "$prefix/include/boost"

install_licences
echo "$stamp" >"$prefix/.complete"
