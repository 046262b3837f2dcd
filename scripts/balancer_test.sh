#!/usr/bin/env bash
# Three appservers on one throwaway PostgreSQL behind HAProxy (deploy/haproxy/appserver.cfg with
# the ports filled in), all on loopback. Checks:
#   1. the same new pair saved by many clients at once through the balancer, spread over all
#      three servers: exactly one 200, every other answer 409;
#   2. saves of distinct new pairs under load while one server is killed with SIGKILL: the calls
#      move to the other two (failures only for the calls in flight at the kill), and every
#      save answered 200 is in the database; meanwhile the desktop's own connection (one
#      fw::TNetConnection in rpc_probe, calling GetProdutoClie over and over through HAProxy)
#      fails at most for the calls of a short window after the kill and then goes on answering,
#      the same object in the same process;
#   3. GetProdutoClie throughput through HAProxy with one, two and three servers (printed).
# Exits nonzero on any failed check. Not part of scripts/test.sh: installs haproxy and wrk
# (scripts/balancer_test.packages.txt, through scripts/setup.sh).
# Environment: PC_BUILD (build folder, default build/release), PC_BENCH_SECONDS (default 5),
# PC_SERVER_THREADS (--threads of each server; default the server's own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${PC_BUILD:-$root/build/release}
appserver=$build/bin/appserver
probe=$build/bin/rpc_probe
seconds=${PC_BENCH_SECONDS:-5}
for b in "$appserver" "$probe"; do
  [ -x "$b" ] || { echo "balancer_test: $b not built" >&2; exit 1; }
done
bash "$here/setup.sh" "$here/balancer_test.packages.txt"

work=$(mktemp -d /tmp/pc-balancer.XXXXXX)
chmod 755 "$work"  # the cluster below runs as postgres when this runs as root
pgdir=$work/pg
pids=()
server_pid=()
haproxy_pid=
cleanup() {
  local p
  for p in ${haproxy_pid:+"$haproxy_pid"} "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in ${haproxy_pid:+"$haproxy_pid"} "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  bash "$here/pg_cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
  [ -n "${PC_KEEP_WORK:-}" ] && echo "balancer_test: kept $work" || rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts a failure when it fails
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

free_port() {  # a TCP port no socket uses, below the ephemeral range (32768-)
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    ss -Htan "sport = :$p" | grep -q . || { echo "$p"; return; }
  done
}
wait_http() {  # wait_http URL: until it answers 200, at most 10 s
  local i
  for i in $(seq 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$1" || true)" = 200 ] && return 0
    sleep 0.1
  done
  echo "balancer_test: no answer from $1" >&2
  return 1
}

url=$(bash "$here/pg_cluster.sh" start "$pgdir")
"$appserver" init --db "$url" --demo small >"$work/init.log" 2>&1 || { cat "$work/init.log" >&2; exit 1; }
q() { psql -X -q -t -A -d "$url" -c "$1"; }

ports=()
start_server() {  # start_server I: appserver I on ports[I]
  "$appserver" serve --db "$url" --listen "127.0.0.1:${ports[$1]}" \
              ${PC_SERVER_THREADS:+--threads "$PC_SERVER_THREADS"} >"$work/app$1.log" 2>&1 &
  server_pid[$1]=$!
  pids+=($!)
}
for i in 1 2 3; do
  ports[$i]=$(free_port)
  start_server "$i"
done
for i in 1 2 3; do wait_http "http://127.0.0.1:${ports[$i]}/health"; done
lb_port=$(free_port)
lb=http://127.0.0.1:$lb_port

start_haproxy() {  # start_haproxy N: HAProxy on lb_port in front of the first N servers
  local n=$1 cfg=$work/haproxy$1.cfg
  # The sample as it is, but for this machine: no chroot, user or runtime socket; to stderr the
  # log of state changes (a server up or down), not of each request.
  sed -e '/^ *\(chroot\|user\|group\|stats socket\) /d' \
      -e 's|^\( *\)log /dev/log .*|\1log stderr format raw local0 notice|' \
      -e "s|bind 127.0.0.1:8210|bind 127.0.0.1:$lb_port|" \
      -e "s|127.0.0.1:8211|127.0.0.1:${ports[1]}|" \
      -e "s|127.0.0.1:8212|127.0.0.1:${ports[2]}|" \
      -e "s|127.0.0.1:8213|127.0.0.1:${ports[3]}|" \
      "$root/deploy/haproxy/appserver.cfg" >"$cfg"
  for i in 3 2; do [ "$i" -gt "$n" ] && sed -i "/^ *server app$i /d" "$cfg"; done
  haproxy -f "$cfg" >>"$work/haproxy.log" 2>&1 &
  haproxy_pid=$!
  wait_http "$lb/health"
  sleep 1.2  # the first health checks of every server
}
stop_haproxy() {
  kill "$haproxy_pid" && wait "$haproxy_pid" 2>/dev/null || true
  haproxy_pid=
}

object=PXR05300.rdmProdutoCliente
save_body() {  # save_body CDCLIENTE CDPRODUTO: the argument list of SetProdutoClie inserting the pair
  printf '[{"fields":[{"name":"CDPRODUTO","type":"string","size":10},{"name":"CDCLIENTE","type":"string","size":21}],"changes":[{"op":"insert","row":["%s","%s"]}]}]' "$2" "$1"
}
save() {  # save CDCLIENTE CDPRODUTO: prints the HTTP status of the save through the balancer
  curl -s -o /dev/null -w '%{http_code}' --max-time 40 -X POST -H 'Content-Type: application/json' \
       --data-binary "$(save_body "$1" "$2")" "$lb/rpc/$object/SetProdutoClie" || true
}
saves_seen() {  # saves_seen PORT: SetProdutoClie calls answered by the server on PORT
  curl -s "http://127.0.0.1:$1/metrics" |
    awk '/^appserver_requests_total\{.*method="SetProdutoClie"/ { n += $NF } END { print n + 0 }'
}
new_pairs() {  # new_pairs N: N pairs "CDCLIENTE CDPRODUTO" not stored yet
  q "SELECT C.CDCLIENTE || ' ' || P.CDPRODUTO FROM CLIENTE C CROSS JOIN PRODUTO P
     WHERE NOT EXISTS (SELECT 1 FROM PRODUTOCLIENTE X WHERE X.CDCLIENTE = C.CDCLIENTE AND X.CDPRODUTO = P.CDPRODUTO)
     ORDER BY md5(C.CDCLIENTE || P.CDPRODUTO) LIMIT $1"
}

start_haproxy 3

# 1. The duplicate-insert race across the servers.
racers=30
read -r race_cli race_prod < <(new_pairs 1)
declare -A before
for i in 1 2 3; do before[$i]=$(saves_seen "${ports[$i]}"); done
race_pids=()
for r in $(seq "$racers"); do
  save "$race_cli" "$race_prod" >"$work/race.$r" &
  race_pids+=($!)
done
wait "${race_pids[@]}"
race=$(cat "$work"/race.* | fold -w3 | sort | uniq -c | tr -s ' ' | tr '\n' ',')
echo "race: $racers saves of $race_cli/$race_prod answered (count status):$race"
check "race: exactly one save answered 200" [ "$(cat "$work"/race.* | fold -w3 | grep -c '^200$')" -eq 1 ]
check "race: every other save answered 409" [ "$(cat "$work"/race.* | fold -w3 | grep -c '^409$')" -eq $((racers - 1)) ]
check "race: the pair is stored once" [ "$(q "SELECT count(*) FROM PRODUTOCLIENTE WHERE CDCLIENTE = '$race_cli' AND CDPRODUTO = '$race_prod'")" -eq 1 ]
spread=
for i in 1 2 3; do
  n=$(( $(saves_seen "${ports[$i]}") - before[$i] ))
  spread+=" app$i=$n"
  check "race: server $i answered some of the saves ($n)" [ "$n" -gt 0 ]
done

# 2. Saves under load, one server killed with SIGKILL halfway.
workers=8 per_worker=150
new_pairs $((workers * per_worker)) >"$work/pairs"
[ "$(wc -l <"$work/pairs")" -eq $((workers * per_worker)) ] || { echo "balancer_test: not enough new pairs" >&2; exit 1; }
split -n l/$workers -d "$work/pairs" "$work/pairs."
# The desktop's connection: calls one after the other, 2 ms apart, for as long as the load runs.
"$probe" --url "$lb" --object "$object" --method GetProdutoClie --args "[\"$race_cli\"]" \
         --interval-ms 2 >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=($!)
load_pids=()
for f in "$work"/pairs.[0-9]*; do
  while read -r cli prod; do
    echo "$(date +%s%3N) $(save "$cli" "$prod") $cli $prod"
  done <"$f" >"$f.out" &
  load_pids+=($!)
done
sleep 1.5
killed_at=$(date +%s%3N)
kill -9 "${server_pid[2]}"
wait "${server_pid[2]}" 2>/dev/null || true
wait "${load_pids[@]}"
probe_running=no
kill -0 "$probe_pid" 2>/dev/null && probe_running=yes
kill -TERM "$probe_pid" 2>/dev/null || true
probe_rc=0
wait "$probe_pid" || probe_rc=$?
cat "$work"/pairs.*.out >"$work/results"
total=$(wc -l <"$work/results")
acked=$(awk '$2 == 200' "$work/results" | wc -l)
before_kill=$(awk -v t="$killed_at" '$1 < t' "$work/results" | wc -l)
failed=$(awk '$2 != 200' "$work/results" | wc -l)
# A call started more than 2 s after the kill starts after HAProxy has marked the server down
# (two failed checks 250 ms apart): none of those may fail.
late_failed=$(awk -v t=$((killed_at + 2000)) '$2 != 200 && $1 > t' "$work/results" | wc -l)
echo "load: $total saves by $workers clients, $before_kill answered before the kill; $acked answered 200, $failed other ($(awk '$2 != 200 { print $2 }' "$work/results" | sort | uniq -c | tr -s ' ' | tr '\n' ','))"
check "load: some saves were answered before the kill" [ "$before_kill" -gt 0 ]
check "load: some saves were answered after the kill" [ $((total - before_kill)) -gt 0 ]
check "load: at most one failed save per client in flight at the kill ($failed)" [ "$failed" -le "$workers" ]
check "load: no failed save once the server was marked down ($late_failed)" [ "$late_failed" -eq 0 ]
awk '$2 == 200 { print $3 "," $4 }' "$work/results" >"$work/acked.csv"
stored=$(psql -X -q -t -A -d "$url" -v ON_ERROR_STOP=1 <<SQL
CREATE TEMP TABLE ACKED (CDCLIENTE varchar(21), CDPRODUTO varchar(10));
\copy ACKED FROM '$work/acked.csv' WITH (FORMAT csv)
SELECT count(*) FROM ACKED A JOIN PRODUTOCLIENTE P ON P.CDCLIENTE = A.CDCLIENTE AND P.CDPRODUTO = A.CDPRODUTO;
SQL
)
check "load: every save answered 200 is stored ($stored of $acked)" [ "$stored" -eq "$acked" ]
check "load: HAProxy marked the killed server down" grep -q 'app2 is DOWN' "$work/haproxy.log"

# The desktop's connection through the kill. HAProxy sends no new connection to the killed
# server once it is marked down (two failed checks, the first within "inter 500ms" of the kill,
# the second "fastinter 250ms" later: at most 750 ms), and before that a refused connection is
# tried again on another server (retry-on conn-failure, redispatch): only a call in flight on
# the killed server can fail. The bound checked, 2 s after the kill, leaves room for a loaded
# machine, as the saves' check above does.
calls_line() { awk '$1 ~ /^[0-9]+$/' "$work/probe.out"; }
probe_summary=$(grep '^summary ' "$work/probe.out" || true)
probe_before=$(calls_line | awk -v t="$killed_at" '$3 == "ok" && $1 + $2 < t' | wc -l)
probe_after=$(calls_line | awk -v t="$killed_at" '$3 == "ok" && $1 > t' | wc -l)
probe_failed=$(calls_line | awk '$3 == "fail"' | wc -l)
# Milliseconds from the kill to the end of the last failed call (0: none failed), and to the end
# of the first call answered after it and after the kill.
probe_outage=$(calls_line | awk -v t="$killed_at" '$3 == "fail" { e = $1 + $2 - t; if (e > m) m = e } END { print m + 0 }')
probe_recovered=$(calls_line | awk -v t="$killed_at" -v o="$probe_outage" \
  '$3 == "ok" && $1 >= t + o { print $1 + $2 - t; exit }')
probe_last=$(calls_line | tail -n 1 | awk '{ print $3 }')
echo "desktop connection: ${probe_summary#summary }; $probe_before answered before the kill, $probe_after after;" \
     "last failure ended ${probe_outage} ms after the kill, first answer after it ${probe_recovered:-none} ms after the kill"
calls_line | awk '$3 == "fail"' | sed 's/^/  failed: /'
check "desktop connection: one probe process ran through the kill and ended cleanly" \
      [ "$probe_running" = yes -a "$probe_rc" -eq 0 -a -n "$probe_summary" ]
check "desktop connection: calls answered before the kill ($probe_before)" [ "$probe_before" -gt 0 ]
check "desktop connection: calls answered after the kill ($probe_after)" [ "$probe_after" -gt 0 ]
check "desktop connection: failures ($probe_failed) only within 2 s of the kill (${probe_outage} ms)" \
      [ "$probe_outage" -le 2000 ]
check "desktop connection: answered again after the failures (${probe_recovered:-never} ms after the kill)" \
      [ -n "$probe_recovered" -a "$probe_last" = ok ]

# 3. Throughput through HAProxy with one, two and three servers (server 2 restarted).
start_server 2
wait_http "http://127.0.0.1:${ports[2]}/health"
stop_haproxy
bench_cli=$(q "SELECT CDCLIENTE FROM PRODUTOCLIENTE GROUP BY CDCLIENTE ORDER BY count(*) DESC LIMIT 1")
cat >"$work/get.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '["$bench_cli"]'
LUA
throughput() {  # throughput URL: prints "calls/s failures" of wrk against URL (non-2xx, socket errors)
  wrk -t 4 -c 64 -d "${seconds}s" -s "$work/get.lua" "$1/rpc/$object/GetProdutoClie" >"$work/wrk.out"
  local rate bad
  rate=$(awk '/^Requests\/sec:/ { printf "%d", $2 }' "$work/wrk.out")
  bad=$(awk '/Non-2xx or 3xx responses:/ { n += $NF }
             /Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' "$work/wrk.out")
  echo "$rate $bad"
}
echo "throughput: GetProdutoClie of client $bench_cli, wrk 4 threads, 64 connections, ${seconds} s each, $(nproc) CPUs shared by all"
read -r direct bad < <(throughput "http://127.0.0.1:${ports[1]}")
printf '  %-28s %8s calls/s\n' "one server, no balancer" "$direct"
check "throughput: no failed call without the balancer" [ "$bad" -eq 0 ]
for n in 1 2 3; do
  start_haproxy "$n"
  read -r rate bad < <(throughput "$lb")
  printf '  %-28s %8s calls/s\n' "HAProxy, $n server(s)" "$rate"
  check "throughput: no failed call with $n server(s)" [ "$bad" -eq 0 ]
  check "throughput: calls answered with $n server(s)" [ "${rate:-0}" -gt 0 ]
  stop_haproxy
done
echo "race spread:$spread"

if [ "$failures" -gt 0 ]; then
  echo "balancer_test: $failures check(s) failed" >&2
  exit 1
fi
echo "balancer_test: all checks passed"
