#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB), installs the server package with apt on a clean
# Debian 12 made by debootstrap in a throwaway folder, and runs the unit's commands there as the
# unit's user (systemd cannot run in a chroot): ExecStartPre (init), then ExecStart (serve),
# with --listen overriding the settings file's port; it then calls /health and one method, takes
# a backup with "appserver backup" and stops the server with SIGTERM. The installed unit is checked
# with this machine's systemd-analyze verify. Downloads about 100 MB and takes minutes; not
# part of scripts/test.sh. Needs root (debootstrap, chroot).
#   PC_DEBIAN_MIRROR  the Debian mirror (default: the first Debian URI of this machine's apt sources)
#   PC_KEEP_ROOT=1    keeps the throwaway root (its path is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "$(id -u)" -eq 0 ] || { echo "package_test: needs root (debootstrap, chroot)" >&2; exit 1; }
bash scripts/setup.sh
bash scripts/setup.sh scripts/package_test.packages.txt

echo "== build and packages"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
rm -f build/release/*.deb
(cd build/release && cpack -G DEB >/dev/null)
server_deb=$(ls build/release/produto-cliente-server_*.deb)
desktop_deb=$(ls build/release/produto-cliente-desktop_*.deb)
echo "package_test: $server_deb $desktop_deb"

mirror=${PC_DEBIAN_MIRROR:-$( (cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true) \
  | grep -E '^\s*(URIs:|deb )' | grep -o -E 'https?://[^ ]+' | grep -v -- '-security' | head -n 1)}
[ -n "$mirror" ] || { echo "package_test: no Debian mirror found; set PC_DEBIAN_MIRROR" >&2; exit 1; }

tree=$(mktemp -d /var/tmp/pc-pkgroot.XXXXXX)
chmod 755 "$tree"  # the root of the system: the service user must reach /bin
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
  mountpoint -q "$tree/proc" && umount "$tree/proc"
  if [ "${PC_KEEP_ROOT:-}" = 1 ]; then echo "package_test: root kept in $tree"; else rm -rf "$tree"; fi
}
trap cleanup EXIT

echo "== clean Debian 12 in $tree (debootstrap --variant=minbase bookworm, $mirror)"
debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$tree.debootstrap.log" 2>&1 \
  || { tail -n 30 "$tree.debootstrap.log" >&2; exit 1; }
rm -f "$tree.debootstrap.log"
mount -t proc proc "$tree/proc"

echo "== apt installs the server package"
cp "$server_deb" "$tree/tmp/server.deb"
chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/server.deb \
  >"$tree/tmp/apt.log" 2>&1 || { tail -n 30 "$tree/tmp/apt.log" >&2; exit 1; }

fail() { echo "package_test: FAILED: $*" >&2; exit 1; }
unit=$tree/lib/systemd/system/produto-cliente-appserver.service
[ -f "$unit" ] || fail "the unit was not installed"
user=$(sed -n 's/^User=//p' "$unit")
chroot "$tree" getent passwd "$user" >/dev/null || fail "the maintainer scripts did not create user $user"
[ "$(chroot "$tree" stat -c '%U %a' /var/lib/produto-cliente)" = "$user 750" ] || fail "/var/lib/produto-cliente: $(chroot "$tree" stat -c '%U %a' /var/lib/produto-cliente)"
[ "$(chroot "$tree" stat -c '%U:%G %a' /etc/produto-cliente/appserver.conf)" = "root:$user 640" ] || fail "settings file ownership"

echo "== systemd-analyze verify"
# The installed unit, checked by this machine's systemd (the minimal root has none), its
# commands pointed into the root; any remark (an unknown key, a bad value) fails.
if command -v systemd-analyze >/dev/null 2>&1; then
  check=$(mktemp -d /tmp/pc-unit.XXXXXX)
  sed "s|=/usr/bin/|=$tree/usr/bin/|" "$unit" >"$check/produto-cliente-appserver.service"
  out=$(systemd-analyze verify "$check/produto-cliente-appserver.service" 2>&1) || fail "systemd-analyze verify: $out"
  rm -rf "$check"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  echo "package_test: unit file verified"
else
  echo "package_test: systemd-analyze is not available here; unit file not verified"
fi

# Becomes the command in the unit's environment: its user, working directory and umask (the
# process keeps this shell's PID; call it in a subshell).
as_unit() {
  local workdir umask
  workdir=$(sed -n 's/^WorkingDirectory=//p' "$unit")
  umask=$(sed -n 's/^UMask=//p' "$unit")
  exec chroot --userspec="$user:$user" "$tree" /bin/sh -c "cd '$workdir' && umask $umask && exec $1"
}
pre=$(sed -n 's/^ExecStartPre=//p' "$unit")
start=$(sed -n 's/^ExecStart=//p' "$unit")

echo "== ExecStartPre: $pre"
(as_unit "$pre") || fail "ExecStartPre failed"
echo "== ExecStart: $start --listen 127.0.0.1:0"
log=$tree/tmp/serve.log
(as_unit "$start --listen 127.0.0.1:0") 2>"$log" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*atendendo em 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$log" >&2; fail "the server did not start"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$log" >&2; fail "the server reported no port"; }
health=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/health")
[ "$health" = 200 ] || fail "/health answered $health"
answer=$(curl -s -X POST -H 'Content-Type: application/json' -d '[""]' \
  "http://127.0.0.1:$port/rpc/PXR05300.rdmProdutoCliente/GetProduto")
echo "$answer" | grep -q '"ok":true' || fail "GetProduto answered: $answer"
[ "$(chroot "$tree" stat -c %U /var/lib/produto-cliente/appserver.sqlite)" = "$user" ] || fail "the database is not the service's"
echo "package_test: /health 200 and GetProduto ok on port $port ($(head -n 1 "$log"))"

echo "== appserver backup while serving"
(as_unit "/usr/bin/appserver backup --config /etc/produto-cliente/appserver.conf --to /var/lib/produto-cliente/backup.sqlite") \
  || fail "appserver backup failed"

kill -TERM "$server_pid"
rc=0
wait "$server_pid" || rc=$?
server_pid=
[ "$rc" = 0 ] || { cat "$log" >&2; fail "serve ended with status $rc after SIGTERM"; }
grep -q 'appserver: encerrado' "$log" || fail "serve did not log its shutdown"

echo "== the desktop package's files"
contents=$(dpkg-deb -c "$desktop_deb")
for f in usr/bin/hostclient usr/lib/produto-cliente/modules/libpxr05300.so usr/lib/produto-cliente/modules/pxr05300.qm \
         usr/share/applications/produto-cliente.desktop; do
  grep -q -F " ./$f" <<<"$contents" || fail "$f is not in the desktop package"
done
echo "package_test: passed"
