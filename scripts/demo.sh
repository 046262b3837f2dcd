#!/usr/bin/env bash
# Sets up, builds and runs the demo: the application server on an embedded SQLite database with
# the small demo data set, and the host client with the screen "Produto por Cliente" open.
# With a display the host opens its window; without one it runs on the offscreen platform, saves
# a screenshot of the screen and exits. Set PC_DEMO_PORT to use another port (default 8211).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

bin=build/release/bin
data=build/demo
port=${PC_DEMO_PORT:-8211}
mkdir -p "$data"
db="sqlite:$root/$data/demo.sqlite"
if [ ! -f "$data/demo.sqlite" ]; then
  echo "demo: creating the demo database (small) in $data/demo.sqlite"
  "$bin/appserver" init --db "$db" --demo small
else
  "$bin/appserver" init --db "$db"
fi

"$bin/appserver" serve --db "$db" --listen "127.0.0.1:$port" --threads 4 2>"$data/appserver.log" &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  kill -0 $server 2>/dev/null || { echo "demo: the server did not start:" >&2; cat "$data/appserver.log" >&2; exit 1; }
  sleep 0.1
done
echo "demo: appserver on 127.0.0.1:$port (log: $data/appserver.log). Try:"
echo "  curl -s -X POST -H 'Content-Type: application/json' -d '[\"\"]' http://127.0.0.1:$port/rpc/PXR05300.rdmProdutoCliente/GetProduto | head -c 300"

host_args=(--server "127.0.0.1:$port" --db "$db" --user "${USER:-demo}" --open pxr05300)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/hostclient" "${host_args[@]}"
else
  shot="$root/$data/screen.png"
  QT_QPA_PLATFORM=offscreen "$bin/hostclient" "${host_args[@]}" --screenshot "$shot"
  echo "demo: no display here; the screen was saved to $shot"
fi
