#!/bin/bash
# What PostgreSQL itself spends on each upload's node figures, apart from the server, the
# network and the machine's other work: pgbench sends transactions of 20 runs, each with a
# 4 KB body and 5 nodes, into a throwaway cluster, once for each way of keeping the figures,
# and the processor time of all of PostgreSQL's processes is divided by the runs stored.
#
#   bash bench/postgres-figures.sh [TRANSACTIONS]    (default 1000)
#
# Ends with one line: "postgres-figures: <way>_us=N … " for every way, in microseconds.
set -euo pipefail

transactions=${1:-1000}
bin=/usr/lib/postgresql/15/bin
[[ -x $bin/initdb && -x $bin/pgbench ]] || { echo "needs PostgreSQL 15 (postgresql-15)" >&2; exit 2; }

work=$(mktemp -d)
as=()
if [[ $(id -u) == 0 ]]; then
  # PostgreSQL refuses to run as root.
  chown nobody: "$work"
  as=(runuser -u nobody --)
fi
stop() {
  "${as[@]}" "$bin/pg_ctl" -D "$work/data" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
"${as[@]}" "$bin/initdb" -D "$work/data" -U bench --auth-local=trust --no-sync \
  --no-instructions -E UTF8 --locale=C.UTF-8 >/dev/null 2>&1
"${as[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/log" -w \
  -o "-k $work -c listen_addresses='' -p 5432" start >/dev/null
uri="postgresql://bench@$(printf %s "$work" | sed 's|/|%2F|g'):5432"

# The processor time, in clock ticks, of the postmaster and all its children, ended or not.
# A backend that has just ended is counted once its parent has taken it back, so the
# sessions before are given a moment to end.
ticks() {
  sleep 0.5
  local pm total=0 f
  pm=$(head -1 "$work/data/postmaster.pid")
  read -ra f <"/proc/$pm/stat"
  total=$((f[13] + f[14] + f[15] + f[16]))
  for child in $(pgrep -P "$pm"); do
    read -ra f <"/proc/$child/stat" 2>/dev/null && total=$((total + f[13] + f[14]))
  done
  echo "$total"
}

runs_table="CREATE TABLE runs (run_id text PRIMARY KEY, report_id text NOT NULL UNIQUE,
  uploader text NOT NULL, received_at timestamptz NOT NULL DEFAULT now(), body bytea NOT NULL);"
node_columns="node text NOT NULL, address text NOT NULL, received_at timestamptz NOT NULL,
  network text NOT NULL, route_ok boolean NOT NULL, route_hops bigint, route_loss float8,
  route_avg_ms float8, tcp_ok boolean NOT NULL, tcp_ms float8, status_ok boolean NOT NULL,
  status_ms float8"
run_columns="received_at timestamptz NOT NULL, network text NOT NULL, node text[] NOT NULL,
  address text[] NOT NULL, route_ok boolean[] NOT NULL, route_hops bigint[] NOT NULL,
  route_loss float8[] NOT NULL, route_avg_ms float8[] NOT NULL, tcp_ok boolean[] NOT NULL,
  tcp_ms float8[] NOT NULL, status_ok boolean[] NOT NULL, status_ms float8[] NOT NULL"
by_node="CREATE INDEX ON node_figures (node, received_at) INCLUDE (run_id, tcp_ms, status_ms, route_loss);"
reference="REFERENCES runs (run_id) ON DELETE CASCADE"
declare -A schema=(
  [runs]="$runs_table"
  [node_rows]="$runs_table CREATE TABLE node_figures (run_id text NOT NULL $reference,
    $node_columns, PRIMARY KEY (run_id, node)); $by_node"
  [node_rows_no_reference]="$runs_table CREATE TABLE node_figures (run_id text NOT NULL,
    $node_columns, PRIMARY KEY (run_id, node)); $by_node"
  [node_rows_no_key]="$runs_table CREATE TABLE node_figures (run_id text NOT NULL,
    $node_columns); $by_node"
  [run_row]="$runs_table CREATE TABLE run_figures (run_id text PRIMARY KEY $reference,
    $run_columns); CREATE INDEX ON run_figures (received_at);"
  [run_row_no_key]="$runs_table CREATE TABLE run_figures (run_id text NOT NULL,
    $run_columns); CREATE INDEX ON run_figures (received_at);"
)

# A body like an agent's: the same JSON for each of 5 nodes, about 4 KB, compressible as
# real ones are. Written with '=' for ':', which pgbench would take for its variables.
node_json='{"node"="Bench Node 1","address"="203.0.113.10","mtr"={"ok"=true,"hops"=8,"lossPercent"=0,"avgMS"=12.0,"report"={"hubs"=[{"count"=1,"host"="192.0.2.1","Loss%"=0,"Avg"=1.2}]}},"tcp"={"ok"=true,"latencyMS"=11.4},"status"={"ok"=true,"latencyMS"=12.9,"version"="1.20.4","players"=3,"motd"="A bench node"}}'
body="convert_to(translate(repeat('$node_json', 11), '=', chr(58)), 'UTF8')"
new_runs="INSERT INTO runs (run_id, report_id, uploader, body)
  SELECT gen_random_uuid()::text, md5(random()::text), '127.0.0.1', $body
  FROM generate_series(1, 20)"
declare -A script=(
  [runs]="$new_runs;"
  [node_rows]="WITH run AS ($new_runs RETURNING run_id, received_at)
    INSERT INTO node_figures (run_id, received_at, network, node, address, route_ok,
      route_hops, route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms)
    SELECT run.run_id, run.received_at, '127.0.0.x', 'Bench Node ' || k, '203.0.113.' || k,
      true, 8, 0, 1.5 + k, true, 0.8 + k, true, 2.5 + k FROM run, generate_series(1, 5) k;"
  [run_row]="WITH run AS ($new_runs RETURNING run_id, received_at)
    INSERT INTO run_figures (run_id, received_at, network, node, address, route_ok,
      route_hops, route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms)
    SELECT run.run_id, run.received_at, '127.0.0.x',
      '{Bench Node 1,Bench Node 2,Bench Node 3,Bench Node 4,Bench Node 5}',
      '{203.0.113.1,203.0.113.2,203.0.113.3,203.0.113.4,203.0.113.5}', '{t,t,t,t,t}',
      '{8,8,8,8,8}', '{0,0,0,0,0}', '{2.5,3.5,4.5,5.5,6.5}', '{t,t,t,t,t}',
      '{1.8,2.8,3.8,4.8,5.8}', '{t,t,t,t,t}', '{3.5,4.5,5.5,6.5,7.5}' FROM run;"
)
script[node_rows_no_reference]=${script[node_rows]}
script[node_rows_no_key]=${script[node_rows]}
script[run_row_no_key]=${script[run_row]}

summary="postgres-figures:"
hz=$(getconf CLK_TCK)
for way in runs node_rows node_rows_no_reference node_rows_no_key run_row run_row_no_key; do
  db="bench_$way"
  "$bin/psql" -qX "$uri/postgres" -c "CREATE DATABASE $db" >/dev/null
  "$bin/psql" -qX "$uri/$db" -v ON_ERROR_STOP=1 -c "${schema[$way]}" >/dev/null
  printf 'BEGIN;\n%s\nCOMMIT;\n' "$(tr '\n' ' ' <<<"${script[$way]}")" >"$work/$way.sql"
  chmod a+r "$work/$way.sql"
  before=$(ticks)
  "$bin/pgbench" -n -M prepared -c 1 -t "$transactions" -f "$work/$way.sql" "$uri/$db" >/dev/null
  after=$(ticks)
  stored=$("$bin/psql" -qXAt "$uri/$db" -c "SELECT count(*) FROM runs")
  bytes=$("$bin/psql" -qXAt "$uri/$db" -c "SELECT coalesce(pg_total_relation_size(
    to_regclass('node_figures')), 0) + coalesce(pg_total_relation_size(to_regclass('run_figures')), 0)")
  us=$(( (after - before) * 1000000 / hz / stored ))
  printf '%-24s %6d µs of PostgreSQL processor time per run, %5d bytes of figures per run\n' \
    "$way" "$us" $((bytes / stored))
  summary+=" ${way}_us=$us"
  "$bin/psql" -qX "$uri/postgres" -c "DROP DATABASE $db" >/dev/null
done
echo "$summary"
