#!/usr/bin/env bash
# Installs the build into a staging directory as the packages would, then checks the tree
# against what they must hold, validates the desktop entry and the AppStream metadata, renders
# each manual page with warnings enabled and runs each program's help.
#
# Usage: install_test.sh BUILD_DIR APP_ID "ICON_SIZES" PREFIX SERVER_CONFIG_DIR UNIT_DIR PROGRAM...
set -euo pipefail

build=$1 app_id=$2 icon_sizes=$3 prefix=$4 config_dir=$5 unit_dir=$6
shift 6
programs=("$@")

stage=$(mktemp -d -t vexal-monitor-install-XXXXXX)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$stage cmake --install "$build" >/dev/null
usr=$stage$prefix

# The whole tree, so that a stray or a missing file both show.
p=${prefix#/}
expected=(
  "$p/share/applications/$app_id.desktop"
  "$p/share/metainfo/$app_id.metainfo.xml"
  "$p/share/icons/hicolor/scalable/apps/$app_id.svg"
  "$p/share/doc/vexal-monitor/copyright"
  "$p/share/doc/vexal-monitor/changelog.Debian.gz"
  "$p/share/doc/vexal-monitor/examples/nodes.json"
  "$p/share/doc/vexal-monitor-server/copyright"
  "$p/share/doc/vexal-monitor-server/changelog.Debian.gz"
  "$p/share/doc/vexal-monitor-server/examples/nginx-site.conf"
  "${config_dir#/}/nodes.json"
  "${unit_dir#/}/vexal-monitor-server.service"
)
for program in "${programs[@]}"; do
  expected+=("$p/bin/$program" "$p/share/man/man1/$program.1.gz")
done
for size in $icon_sizes; do
  expected+=("$p/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
if ! difference=$(diff <(printf '%s\n' "${expected[@]}" | sort) \
                       <(cd "$stage" && find . -type f -printf '%P\n' | sort)); then
  fail "installed tree differs from the expected one (< missing, > unexpected):"$'\n'"$difference"
fi

unit=$stage$unit_dir/vexal-monitor-server.service
grep -qx "ExecStart=$prefix/bin/vexal-monitor-server --nodes $config_dir/nodes.json \$MONITOR_SERVER_OPTIONS" \
  "$unit" || fail "the unit does not start the installed server with the installed node list"
[[ "$(cat "$stage$config_dir/nodes.json")" == "[]" ]] ||
  fail "the server's node list is not empty as installed"

for program in "${programs[@]}"; do
  [[ -x "$usr/bin/$program" ]] || fail "$program is not executable"
done
# Nothing but the programs may be executable, and nothing may be writable by others.
if odd=$(cd "$stage" && find . -type f -perm /022 -o -type f -perm /111 ! -path "./$p/bin/*") &&
   [[ -n "$odd" ]]; then
  fail "files with wrong permissions: $odd"
fi

for size in $icon_sizes; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -f "$png" ]] || continue
  # Width and height are the big-endian words at offsets 16 and 20 of the IHDR chunk.
  read -r w3 w2 w1 w0 h3 h2 h1 h0 < <(od -An -tu1 -j16 -N8 "$png")
  width=$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 ))
  height=$(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))
  [[ "$width" == "$size" && "$height" == "$size" ]] ||
    fail "the ${size} px icon is ${width}x${height}"
done

desktop=$usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $app_id.desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ "$(entry Icon)" == "$app_id" ]] || fail "the desktop entry's icon is not $app_id"
exec_program=$(entry Exec)
exec_program=${exec_program%% *}
[[ -x "$usr/bin/$exec_program" ]] || fail "the desktop entry runs $exec_program, which is not installed"
# Qt names the window's class after the application name, which the window sets to its
# program name.
[[ "$(entry StartupWMClass)" == "$exec_program" ]] ||
  fail "StartupWMClass $(entry StartupWMClass) does not match the window's class $exec_program"

# validate-tree also checks that the metadata's launchable and icon are in the tree.
appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli refused $app_id.metainfo.xml"
appstreamcli validate-tree --no-net "$usr" || fail "appstreamcli refused the installed tree"
grep -q "<id>$app_id</id>" "$usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metadata's id is not $app_id"

for program in "${programs[@]}"; do
  page=$usr/share/man/man1/$program.1.gz
  [[ -f "$page" ]] || continue
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "man could not render $program.1"
  [[ -z "$warnings" ]] || fail "man warns about $program.1:"$'\n'"$warnings"
  lexgrog "$page" >/dev/null || fail "the NAME section of $program.1 cannot be read"
  for section in OPTIONS "EXIT STATUS"; do
    zgrep -q "^\.SH \"\?$section\"\?$" "$page" || fail "$program.1 has no $section section"
  done
done
for variable in MONITOR_AGENT_TOKEN:vexal-monitor MONITOR_SERVER_TOKEN:vexal-monitor-server; do
  zgrep -q "${variable%%:*}" "$usr/share/man/man1/${variable#*:}.1.gz" ||
    fail "${variable#*:}.1 does not describe ${variable%%:*}"
done

# The installed programs run: each answers its help with status 0.
for program in "${programs[@]}"; do
  [[ -x "$usr/bin/$program" ]] || continue
  option=--help
  [[ "$program" == vexal-monitor ]] && option=-h
  "$usr/bin/$program" "$option" >/dev/null 2>&1 || fail "$program $option exited with status $?"
done

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree, desktop entry, metadata, manual pages and programs are in order"
