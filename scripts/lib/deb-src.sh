# Sourced by the scripts that build Windows libraries from Debian's own source packages.

# apt-get source needs a deb-src entry; one mirroring the binary sources is added only
# when the machine has none.
ensure_deb_src() {
  if grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  echo "Adding Debian source entries for the Windows libraries…"
  local list
  for list in /etc/apt/sources.list.d/*.sources; do
    [[ -e $list ]] || continue
    sed 's/^Types: deb$/Types: deb-src/' "$list" \
      >"/etc/apt/sources.list.d/vexal-monitor-src-$(basename "$list")"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vexal-monitor-src.list
  fi
  apt-get update -qq
}

# Runs a command with its output in a log, shown when the command fails.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Failed: $*; the whole output is in $log" >&2
    return 1
  fi
}

# Fetches Debian's source packages named after the log into the current directory,
# refreshing the package lists once if they are too old to know the version.
fetch_sources() {
  local log=$1
  shift
  if ! apt-get source -qq "$@" >"$log" 2>&1; then
    apt-get update -qq
    logged "$log" apt-get source -qq "$@"
  fi
}
