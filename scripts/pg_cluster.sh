#!/usr/bin/env bash
# Throwaway PostgreSQL 15 cluster for tests: socket only, no TCP, data under /tmp.
#   scripts/pg_cluster.sh start DIR   -> creates and starts a cluster in DIR, prints its URL
#   scripts/pg_cluster.sh stop DIR    -> stops it and removes DIR
# The URL (postgresql://postgres@/postgres?host=DIR) is also written to DIR/url.
# As root the server runs as user postgres; otherwise as the calling user.
set -euo pipefail
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -x "$PGBIN/initdb" ] || { echo "pg_cluster: PostgreSQL server binaries not found (run scripts/setup.sh)" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 755 "$dir"
    as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres -A trust -N -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/log" -w -s \
      -o "-k $dir -c listen_addresses='' -c fsync=${PC_PG_FSYNC:-off} -c max_connections=300" start \
      || { cat "$dir/log" >&2; exit 1; }
    url="postgresql://postgres@/postgres?host=$dir"
    echo "$url" > "$dir/url"
    echo "$url"
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m immediate -w -s stop || true
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
