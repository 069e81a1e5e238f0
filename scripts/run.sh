#!/usr/bin/env bash
# Installs what is missing, builds in release mode, starts a local monitor server with demo
# nodes (game servers on 127.0.0.2 and 127.0.0.3, nothing on 127.0.0.4) and runs the agent
# against it. Closing the window stops everything.
#
#   bash scripts/run.sh                  the window
#   bash scripts/run.sh --cli [OPTION…]  vexal-monitor-cli with those options instead; no desktop
set -euo pipefail
cd "$(dirname "$0")/.."

mode=window
if [[ "${1:-}" == "--cli" ]]; then
  mode=cli
  shift
fi

if [[ $mode == window && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "The agent is a desktop program: run this from a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  exit 1
fi

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

build=build/release
listen=127.0.0.1:8787
work=$(mktemp -d -t vexal-monitor-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until HOST:PORT accepts connections, or fails when the process PID has ended.
wait_for() {
  local host=$1 port=$2 pid=$3
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# A fresh upload token for this demo, shared by the server and the agent only.
token=$(head -c 32 /dev/urandom | od -An -vtx1 | tr -d ' \n')

MONITOR_SERVER_TOKEN=$token "$build/src/server/vexal-monitor-server" \
  --listen "$listen" --admin-listen 127.0.0.1:9787 --nodes demo/nodes.json --db "$work/monitor.db" &
pids+=($!)
if ! wait_for 127.0.0.1 8787 "${pids[-1]}"; then
  echo "The local monitor server did not start on $listen (is the port taken?)." >&2
  exit 1
fi

"$build/src/demo/vexal-game-responder" --listen 127.0.0.2:25565 --version "1.21.4" >/dev/null &
pids+=($!)
"$build/src/demo/vexal-game-responder" --listen 127.0.0.3:25565 --version "1.20.6" --delay-ms 25 >/dev/null &
pids+=($!)

if [[ $mode == cli ]]; then
  status=0
  MONITOR_AGENT_TOKEN=$token "$build/src/cli/vexal-monitor-cli" -server "http://$listen" "$@" || status=$?
  if [[ -t 0 ]]; then
    read -r -p "The demo server stays up so that the report link opens; press Enter to stop it. " || true
  fi
  exit "$status"
else
  MONITOR_AGENT_TOKEN=$token "$build/src/app/vexal-monitor" -server "http://$listen"
fi
