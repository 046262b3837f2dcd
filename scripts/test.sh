#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#  1. the no-GUI libraries and the server under AddressSanitizer + UndefinedBehaviorSanitizer;
#  2. the fuzz targets (clang, libFuzzer), each for a bounded time;
#  3. the whole suite (GUI tests on the offscreen platform), against a throwaway PostgreSQL.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${PC_FUZZ_SECONDS:-30}
gen=(-G Ninja)

pgdir=$(mktemp -d /tmp/pc-pg.XXXXXX)
cleanup() { bash "$root/scripts/pg_cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true; }
trap cleanup EXIT
export PC_PG_URL
PC_PG_URL=$(bash scripts/pg_cluster.sh start "$pgdir")
echo "test: PostgreSQL at $PC_PG_URL"

echo "== layout of the sources (.clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

echo "== sanitizer build (no GUI)"
cmake -S . -B build/asan "${gen[@]}" -DCMAKE_BUILD_TYPE=Debug -DPC_SANITIZE=ON -DPC_GUI=OFF -DPC_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE slow

echo "== fuzz targets (${fuzz_seconds}s each)"
cmake -S . -B build/fuzz "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPC_FUZZ=ON -DPC_GUI=OFF -DPC_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
for f in build/fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d /tmp/pc-fuzz.XXXXXX)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $name"
  mkdir -p build/fuzz/artifacts
  if ! "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$root/build/fuzz/artifacts/$name-" "$work" >"$work.log" 2>&1; then
    tail -n 40 "$work.log"
    echo "fuzz: $name failed; the input that broke it is in build/fuzz/artifacts/" >&2
    exit 1
  fi
  tail -n 3 "$work.log"
  rm -rf "$work" "$work.log"
done

echo "== full build and tests"
cmake -S . -B build/release "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
