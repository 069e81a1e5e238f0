#!/usr/bin/env bash
# Builds both Debian packages, installs them on this machine with what they depend on, and
# checks the server's service: the unit with systemd-analyze (verify, and the security
# rating), the environment file the install made, and the server started the way the unit
# starts it (its own ExecStart, as a user of its own with the state directory, the
# environment file and a notify socket of this test that must hear READY=1). It serves an
# upload from the installed agent, a reload after the node list changes and after it breaks,
# and a stop; then both packages are purged and nothing of them may be left.
#
# Installing packages needs root; run as anyone else it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ((EUID != 0)); then
  echo "package test: installing packages needs root; not run"
  exit 0
fi

readonly server_package=vexal-monitor-server agent_package=vexal-monitor
readonly unit=/lib/systemd/system/vexal-monitor-server.service
readonly environment=/etc/default/vexal-monitor-server
readonly nodes=/etc/vexal-monitor-server/nodes.json
readonly state=/var/lib/private/vexal-monitor-server state_link=/var/lib/vexal-monitor-server
# A user that exists nowhere, as systemd's DynamicUser allocates one from 61184 up.
readonly service_uid=61311

for package in "$agent_package" "$server_package"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed"; then
    echo "package test: $package is on this machine; purge it first (apt-get purge $package)" >&2
    exit 1
  fi
done

scripts/install-deps.sh curl socat
bash scripts/package.sh >/dev/null
debs=(build/package/"$agent_package"_*.deb build/package/"$server_package"_*.deb)

work=$(mktemp -d -t vexal-monitor-package-XXXXXX)
chmod 755 "$work"
pids=()
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq \
    "$agent_package" "$server_package" >"$work/purge.log" 2>&1
}
cleanup() {
  for pid in "${pids[@]}"; do
    { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  if dpkg-query -W -f='${Status}' "$server_package" "$agent_package" 2>/dev/null |
       grep -qv "not-installed"; then
    purge || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Polls `condition` (a command) every 0.1 s for up to `seconds`.
wait_until() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

echo "package test: installing ${debs[*]}"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${debs[@]/#/./}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
installed_paths=$(dpkg -L "$agent_package" "$server_package")

# The environment file: made at install, root's alone, with a fresh token nobody was shown.
[[ "$(stat -c '%a %U %G' "$environment")" == "600 root root" ]] ||
  fail "$environment is $(stat -c '%a %U %G' "$environment"), not 600 root root"
token=$(sed -n 's/^MONITOR_SERVER_TOKEN=//p' "$environment")
[[ "$token" =~ ^[0-9a-f]{64}$ ]] || fail "$environment holds no token of 64 hex digits"
grep -qF "$token" "$work/install.log" && fail "the install printed the token"
dpkg-query -W -f='${Conffiles}' "$server_package" | grep -q " $nodes " ||
  fail "$nodes is not a conffile"
[[ "$(cat "$nodes")" == "[]" ]] || fail "a fresh install serves nodes: $(cat "$nodes")"
[[ -L /etc/systemd/system/multi-user.target.wants/vexal-monitor-server.service ]] ||
  fail "the install did not enable the unit"

# The unit as systemd reads it.
if ! verified=$(systemd-analyze verify "$unit" 2>&1) || [[ -n "$verified" ]]; then
  fail "systemd-analyze verify: $verified"
fi
security=$(systemd-analyze security --offline=yes --threshold=15 "$unit" 2>&1) ||
  fail "the unit is rated above 1.5"
rating=$(grep -o 'Overall exposure level for .*' <<<"$security" | sed 's/ *$//')
echo "package test: $rating"

# The server started as the unit starts it.
unit_value() { sed -n "s/^$1=//p" "$unit"; }
[[ "$(unit_value EnvironmentFile)" == "$environment" ]] || fail "the unit reads no $environment"
[[ "$(unit_value Type)" == notify ]] || fail "the unit is not Type=notify"
[[ "$(unit_value StateDirectory)" == vexal-monitor-server ]] ||
  fail "the unit's state directory is not vexal-monitor-server"
# As a provider would: further options in the environment file. Port 0 keeps clear of any
# server already listening here.
echo "MONITOR_SERVER_OPTIONS=--listen 127.0.0.1:0 --admin-listen 127.0.0.1:0" >>"$environment"

variables=()
while IFS= read -r line; do
  [[ "$line" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && variables+=("$line")
done <"$environment"
options=$(sed -n 's/^MONITOR_SERVER_OPTIONS=//p' "$environment")
command=()
for word in $(unit_value ExecStart); do
  case "$word" in
    '$MONITOR_SERVER_OPTIONS') read -ra split <<<"$options" && command+=("${split[@]}") ;;
    '$'*) fail "ExecStart has $word, which this test does not know" ;;
    *) command+=("$word") ;;
  esac
done

# What systemd makes for a DynamicUser's StateDirectory=.
mkdir -p -m 0700 /var/lib/private
install -d -m 0700 -o "$service_uid" -g "$service_uid" "$state"
ln -s private/vexal-monitor-server "$state_link"

notify=$work/notify
socat -u "UNIX-RECV:$notify,mode=666" "OPEN:$work/notified,creat,append" &
pids+=($!)
wait_until 10 test -S "$notify" || fail "the notify socket did not open"

# /var/lib/private is root's alone; systemd lets the service through it in the service's own
# mount namespace, where it is open to all and holds the service's directory only.
mkdir "$work/state"
umask_value=$(unit_value UMask)
unshare --mount --propagation private bash -euc '
  state=$1 umask_value=$2 uid=$3
  shift 3
  mount --bind "$state" "'"$work/state"'"
  mount -t tmpfs -o mode=0755 tmpfs /var/lib/private
  mkdir "$state"
  mount --bind "'"$work/state"'" "$state"
  cd /
  umask "$umask_value"
  exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs "$@"
' - "$state" "$umask_value" "$service_uid" \
  env -i PATH=/usr/bin:/bin "${variables[@]}" STATE_DIRECTORY="$state_link" \
  NOTIFY_SOCKET="$notify" "${command[@]}" >"$work/server.log" 2>&1 &
server=$!
pids+=("$server")

# The messages arrive one after another without a separator: counted as occurrences.
notified() { [[ "$(grep -o "$1" "$work/notified" 2>/dev/null | wc -l)" == "$2" ]]; }
logged() { grep -q "$1" "$work/server.log"; }
if ! wait_until 30 notified 'READY=1' 1; then
  cat "$work/server.log" >&2
  fail "the server did not tell the notify socket READY=1"
  exit 1
fi
port=$(sed -n 's|.* listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$work/server.log" | head -1)
origin=http://127.0.0.1:$port
logged "database $state_link/monitor.db opened" || fail "the server did not open its state directory's database"
[[ "$(stat -c '%u %a' "$state/monitor.db")" == "$service_uid 600" ]] ||
  fail "the database is $(stat -c '%u %a' "$state/monitor.db"), not the service user's alone"
[[ "$(curl -sf "$origin/api/nodes")" == "[]" ]] || fail "the server does not serve the empty list"

# A node list of the provider's, served after a reload as the unit reloads.
node=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
list="[{\"name\":\"Package Node\",\"ip\":\"$node\"}]"
echo "$list" >"$nodes"
reload=$(unit_value ExecReload)
${reload//\$MAINPID/$server}
wait_until 10 notified 'READY=1' 2 || fail "the server did not tell READY=1 again after the reload"
notified 'RELOADING=1' 1 || fail "the server did not tell RELOADING=1"
logged "serves the node list of $nodes again: 1 node" || fail "no line for the reload"
[[ "$(curl -sf "$origin/api/nodes")" == "$list" ]] || fail "the reload did not serve the new list"

# A run from the installed agent, against the installed game responder.
vexal-game-responder --listen "$node:25565" >/dev/null 2>&1 &
pids+=($!)
if ! MONITOR_AGENT_TOKEN=$token timeout 120 vexal-monitor-cli -server "$origin" --json \
       >"$work/run.json" 2>"$work/run.err"; then
  fail "the agent's run failed: $(cat "$work/run.err")"
fi
link=$(grep -o '"reportLink":"[^"]*"' "$work/run.json" | cut -d'"' -f4)
[[ "$link" == "$origin/report/"* ]] || fail "the run gave no report link: $(cat "$work/run.json")"
curl -sf "$link" | grep -q "Package Node" || fail "the report page does not show the node"
logged "public POST /api/results 200" || fail "no line for the upload"

# A broken list keeps the one served.
echo '[{"name":' >"$nodes"
${reload//\$MAINPID/$server}
wait_until 10 notified 'READY=1' 3 || fail "the server did not tell READY=1 after a broken list"
logged "keeps the node list it serves: $nodes" || fail "no line for the broken list"
[[ "$(curl -sf "$origin/api/nodes")" == "$list" ]] || fail "a broken list replaced the served one"

grep -qF "$token" "$work/server.log" && fail "the server logged the token"
kill -TERM "$server"
status=0
timeout 30 tail --pid="$server" -f /dev/null || fail "the server did not stop on SIGTERM"
wait "$server" || status=$?
[[ "$status" == 0 ]] || fail "the server stopped with status $status"
notified 'STOPPING=1' 1 || fail "the server did not tell STOPPING=1"
if ((failures > 0)); then
  echo "--- server output" >&2
  cat "$work/server.log" >&2
fi

# A purge leaves nothing: no file of the packages, no configuration, no state, no link.
purge || { cat "$work/purge.log" >&2; fail "the purge failed"; }
left=()
while IFS= read -r path; do
  [[ -e "$path" && ! -d "$path" ]] && left+=("$path")
done <<<"$installed_paths"
for path in "$environment" "$(dirname "$nodes")" "$state" "$state_link" \
            /usr/share/doc/"$agent_package" /usr/share/doc/"$server_package" \
            /etc/systemd/system/multi-user.target.wants/vexal-monitor-server.service \
            /var/lib/systemd/deb-systemd-helper-enabled/vexal-monitor-server.service.dsh-also \
            /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/vexal-monitor-server.service \
            /var/lib/systemd/deb-systemd-helper-masked/vexal-monitor-server.service; do
  [[ -e "$path" || -L "$path" ]] && left+=("$path")
done
((${#left[@]} == 0)) || fail "the purge left: ${left[*]}"
for package in "$agent_package" "$server_package"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed" &&
    fail "$package is still known to dpkg after the purge"
done

if ((failures > 0)); then
  echo "package test: $failures check(s) failed" >&2
  exit 1
fi
echo "package test: both packages install, serve as their unit would, reload, and purge clean"
