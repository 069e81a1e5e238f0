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

scripts/install-deps.sh curl socat nginx-light openssl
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
# As a provider would: further options in the environment file, with the sample nginx site
# in front. Port 0 keeps clear of any server already listening here.
echo "MONITOR_SERVER_OPTIONS=--listen 127.0.0.1:0 --admin-listen 127.0.0.1:0 --trusted-proxy 127.0.0.1" \
  >>"$environment"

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

# Where systemd runs, the install started the service: it must be up, and it makes way for
# the run below.
if [[ -d /run/systemd/system ]]; then
  systemctl is-active --quiet vexal-monitor-server.service ||
    fail "the install did not start the service: $(systemctl status vexal-monitor-server 2>&1)"
  systemctl stop vexal-monitor-server.service
  rm -rf "$state" "$state_link"
fi

# What systemd makes for a DynamicUser's StateDirectory=.
mkdir -p -m 0700 /var/lib/private
install -d -m 0700 -o "$service_uid" -g "$service_uid" "$state"
ln -sfn private/vexal-monitor-server "$state_link"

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
logged "database $state_link/monitor.db opened" ||
  fail "the server did not open the database in its state directory"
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

# The sample nginx site in front, with a certificate of this test's own and free ports:
# agents reach the server over HTTPS, and the server takes the client from nginx's hop of
# X-Forwarded-For, not from what the client wrote there.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  return 1
}
https_port=$(free_port) http_port=$(free_port)
mkdir -p "$work/nginx"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" \
  2>/dev/null
sample=/usr/share/doc/$server_package/examples/nginx-site.conf
sed -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:$https_port ssl http2;|" \
    -e '/listen \[::\]/d' \
    -e "s|/etc/letsencrypt/live/monitor.example/fullchain.pem|$work/nginx/cert.pem|" \
    -e "s|/etc/letsencrypt/live/monitor.example/privkey.pem|$work/nginx/key.pem|" \
    -e "s|proxy_pass http://127.0.0.1:8787;|proxy_pass $origin;|" "$sample" >"$work/nginx/site.conf"
for changed in "$http_port;" "$https_port ssl" "$work/nginx/cert.pem" "proxy_pass $origin;"; do
  grep -qF "$changed" "$work/nginx/site.conf" || fail "the sample site has no line for $changed"
done
# One process, so that stopping it leaves no worker behind.
printf '%s\n' "master_process off;" "pid $work/nginx/nginx.pid;" \
  "error_log $work/nginx/error.log;" "events {}" \
  "http { access_log off; include $work/nginx/site.conf; }" >"$work/nginx/nginx.conf"
nginx -t -q -c "$work/nginx/nginx.conf" 2>"$work/nginx/check.log" ||
  fail "nginx refuses the sample site: $(cat "$work/nginx/check.log")"
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>>"$work/nginx/error.log" &
pids+=($!)
https=https://127.0.0.1:$https_port
through_nginx() { curl -sf --cacert "$work/nginx/cert.pem" "$@"; }
wait_until 10 through_nginx -o /dev/null "$https/api/nodes" ||
  fail "nginx did not start: $(cat "$work/nginx/error.log")"
[[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/api/nodes")" == 301 ]] ||
  fail "the sample site does not send plain HTTP to HTTPS"
[[ "$(through_nginx "$https/api/nodes")" == "$list" ]] ||
  fail "the node list does not come through nginx"
# A run that an agent saved when its upload was refused, sent through nginx from 127.5.6.7
# with a header that names another client.
(cd "$work" && MONITOR_AGENT_TOKEN=refused timeout 120 vexal-monitor-cli -server "$origin" \
   >/dev/null 2>&1) || true
saved=$(find "$work" -maxdepth 1 -name 'vexal-monitor-run-*.json' -print -quit)
if [[ -z "$saved" ]]; then
  fail "the agent saved no run when its upload was refused"
elif ! answer=$(through_nginx --interface 127.5.6.7 -H "Authorization: Bearer $token" \
                  -H "Content-Type: application/json" -H "X-Forwarded-For: 10.9.8.7" \
                  --data-binary "@$saved" "$https/api/results"); then
  fail "the upload through nginx failed"
else
  report_id=$(grep -o '"reportId":"[^"]*"' <<<"$answer" | cut -d'"' -f4)
  through_nginx "$https/api/reports/$report_id" | grep -q '"uploader":"127.5.6.x"' ||
    fail "the report through nginx does not name the client's network as the uploader"
  logged "public POST /api/results 200 .* 127.5.6.x$" ||
    fail "the log does not name the client's network"
fi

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
