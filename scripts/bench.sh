#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVO_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
# --agents=N, --rates=R1,R2,..., --seconds=S, --queued and --asynch are the call load bench's
# (bench_callload); every other argument goes to every benchmark.
load=() common=()
for a in "$@"; do
  case "$a" in
    --agents=*|--rates=*|--seconds=*|--queued|--asynch) load+=("$a") ;;
    *) common+=("$a") ;;
  esac
done
for b in "$build"/bench/bench_*; do
  # Executables only: the generated *.paths folders sit beside them.
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_callload ]; then
    "$b" ${load[@]+"${load[@]}"} ${common[@]+"${common[@]}"}
  else
    "$b" ${common[@]+"${common[@]}"}
  fi
done
