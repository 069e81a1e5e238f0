#!/usr/bin/env bash
# Prints the path of Prometheus's promtool, which the metrics tests check a real scrape with.
# Debian ships it only inside the prometheus package, whose installation would also start a
# Prometheus server on the machine; so the package is unpacked once into a cache outside the
# clone instead:
#   ${XDG_CACHE_HOME:-~/.cache}/vexal-monitor/promtool-<version>/usr/bin/promtool
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexal-monitor
version=$(apt-cache policy prometheus 2>/dev/null | sed -n 's/^ *Candidate: //p')
if [[ -z $version || $version == "(none)" ]]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  version=$(apt-cache policy prometheus | sed -n 's/^ *Candidate: //p')
fi
prefix=$cache/promtool-${version//[:~]/_}
promtool=$prefix/usr/bin/promtool
if [[ ! -x $promtool ]]; then
  echo "Unpacking promtool from Debian's prometheus $version…" >&2
  work=$(mktemp -d)
  # apt downloads as its own user where there is one.
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -qq "prometheus=$version" >&2)
  mkdir -p "$cache"
  rm -rf "$prefix.partial"
  dpkg-deb -x "$work"/prometheus_*.deb "$prefix.partial"
  rm -rf "$prefix"
  mv "$prefix.partial" "$prefix"
fi
"$promtool" --version >/dev/null
echo "$promtool"
