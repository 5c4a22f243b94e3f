#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them all: a
# benchmark that fails (exits non-zero, or reports an error) does not stop
# the others; the failures are listed at the end and the script then exits 1.
#
# BRENVO_BENCH_BUILD=DIR runs the benchmarks of a tree already built (DIR)
# instead of configuring and building build/bench. --smoke runs each
# briefly (the test command's check that every benchmark still runs): with
# BRENVO_BENCH_SMOKE set a benchmark runs each case once on small sizes
# where the size only matters for the figure; a case that does neither gets
# a short minimum time, and the whole-system ones a small load.
# --only=NAME runs the one benchmark NAME (the test command's entry for
# each benchmark). --long adds the soak after the benchmarks (never in CI):
# the built server under an hour of mixed traffic (bench_callload --soak:
# calls, logons, configuration fetches, pages and service port visits), its
# resident size printed every minute and its growth per 10 minutes fitted
# at the end; --soak-seconds=S makes it S seconds long, and --only=soak runs
# the soak alone. Each benchmark's "== name" line gives the machine's load
# averages (1, 5 and 15 minutes) as it starts: a figure is a quiet machine's
# only when they are low.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
smoke=0
only=
long=0
soak_seconds=3600
args=()
for a in "$@"; do
  case "$a" in
    --smoke) smoke=1 ;;
    --only=*) only=${a#--only=} ;;
    --long) long=1 ;;
    --soak-seconds=*) soak_seconds=${a#--soak-seconds=} ;;
    *) args+=("$a") ;;
  esac
done
if [ "$only" = soak ]; then long=1; fi
if (( long && smoke )); then
  echo "--long and --smoke do not go together" >&2
  exit 2
fi
if [ -n "${BRENVO_BENCH_BUILD:-}" ]; then
  build=$BRENVO_BENCH_BUILD
else
  set -e
  bash scripts/deps.sh
  build=build/bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVO_TESTS=OFF
  cmake --build "$build" -j "$(nproc)"
  set +e
fi
if (( smoke )); then
  # Each case once, on small sizes (bench/BenchIterations.h).
  export BRENVO_BENCH_SMOKE=1
  args=(--benchmark_min_time=0.05 --agents=20 --rates=20 --seconds=1 --history-rounds=1 --history-calls=2
        --history-kill-locked=1 --history-lock-seconds=1 ${args[@]+"${args[@]}"})
fi
# --agents=N, --rates=R1,R2,..., --seconds=S, --queued, --asynch and --transfer-delay=MS are the call load bench's
# (bench_callload); --history-rounds=N, --history-calls=C and --history-lock-seconds=S the call
# history bench's (bench_history); every other argument goes to every benchmark.
load=() history=() common=()
for a in ${args[@]+"${args[@]}"}; do
  case "$a" in
    --agents=*|--rates=*|--seconds=*|--queued|--asynch|--transfer-delay=*) load+=("$a") ;;
    --history-*) history+=("$a") ;;
    *) common+=("$a") ;;
  esac
done
# Under --smoke a benchmark that takes longer than this has hung or is broken.
limit=()
if (( smoke )); then limit=(timeout "${BRENVO_BENCH_SMOKE_SECONDS:-600}"); fi
# The machine's load averages, as the "== name" lines give them.
loadavg() {
  local one five fifteen rest
  if read -r one five fifteen rest < /proc/loadavg 2>/dev/null; then
    echo " (load $one $five $fifteen)"
  fi
}
failed=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for b in "$build"/bench/bench_*; do
  # Executables only: the generated *.paths folders sit beside them.
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ -n "$only" ] && [ "$name" != "$only" ]; then continue; fi
  if [ "$only" = soak ]; then continue; fi
  echo "== $name$(loadavg)"
  if [ "$name" = bench_callload ]; then
    ${limit[@]+"${limit[@]}"} "$b" ${load[@]+"${load[@]}"} ${common[@]+"${common[@]}"} 2>&1 | tee "$log"
  elif [ "$name" = bench_history ]; then
    ${limit[@]+"${limit[@]}"} "$b" ${history[@]+"${history[@]}"} ${common[@]+"${common[@]}"} 2>&1 | tee "$log"
  else
    ${limit[@]+"${limit[@]}"} "$b" ${common[@]+"${common[@]}"} 2>&1 | tee "$log"
  fi
  status=${PIPESTATUS[0]}
  # A case that gives up (SkipWithError) leaves the exit code at 0.
  if (( status != 0 )) || grep -q "ERROR OCCURRED" "$log"; then
    failed+=("$name (exit $status)")
  fi
done
if (( long )); then
  # The soak: 100 agents, 10 calls/s and the other traffic; a server that
  # ends, or stops offering calls, fails it.
  echo "== soak (bench_callload --soak=$soak_seconds)$(loadavg)"
  "$build/bench/bench_callload" --soak="$soak_seconds" --agents=100 --soak-rate=10 --sample=60 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if (( status != 0 )); then failed+=("soak (exit $status)"); fi
fi
if [ -n "$only" ] && [ "$only" != soak ] && [ ! -x "$build/bench/$only" ]; then
  echo "No benchmark $only in $build/bench" >&2
  exit 1
fi
if (( ${#failed[@]} > 0 )); then
  echo "Benchmarks that failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "Every benchmark ran."
