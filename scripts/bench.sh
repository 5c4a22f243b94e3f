#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVO_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
# --agents=N, --rates=R1,R2,..., --seconds=S, --queued, --asynch and --transfer-delay=MS are the call load bench's
# (bench_callload); --history-rounds=N, --history-calls=C and --history-lock-seconds=S the call
# history bench's (bench_history); every other argument goes to every benchmark.
load=() history=() common=()
for a in "$@"; do
  case "$a" in
    --agents=*|--rates=*|--seconds=*|--queued|--asynch|--transfer-delay=*) load+=("$a") ;;
    --history-*) history+=("$a") ;;
    *) common+=("$a") ;;
  esac
done
for b in "$build"/bench/bench_*; do
  # Executables only: the generated *.paths folders sit beside them.
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  if [ "$(basename "$b")" = bench_callload ]; then
    "$b" ${load[@]+"${load[@]}"} ${common[@]+"${common[@]}"}
  elif [ "$(basename "$b")" = bench_history ]; then
    "$b" ${history[@]+"${history[@]}"} ${common[@]+"${common[@]}"}
  else
    "$b" ${common[@]+"${common[@]}"}
  fi
done
