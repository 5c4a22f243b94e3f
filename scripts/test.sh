#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then builds the test binaries whose code runs threads with
# ThreadSanitizer and runs them again (any report fails the run), then builds
# the fuzz targets with clang and runs each for a bounded time. Prints the wall
# time of each phase at the end.
set -euo pipefail
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}  # Qt tests run without a display
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh

# Parallel jobs of the builds and test runs: every core unless BRENVO_JOBS
# says otherwise (a machine shared with other builds).
jobs=${BRENVO_JOBS:-$(nproc)}
build=${BRENVO_TEST_BUILD:-build/test}
tsanbuild=${BRENVO_TSAN_BUILD:-build/tsan}
# Seconds each fuzz target runs (libFuzzer -max_total_time).
fuzzseconds=${BRENVO_FUZZ_SECONDS:-60}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Any report makes the process exit with 66, which fails its test; known
# reports being mended elsewhere are listed in scripts/tsan.supp.
tsan_options=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}

phases=()
phase_start=0
begin_phase() { phase_start=$(date +%s); }
end_phase() { phases+=("$(printf '%-16s %5d s' "$1" $(( $(date +%s) - phase_start )))"); }
report_phases() {
  local status=$?
  brenvo_stop_services
  echo "Wall time per phase:"
  local line
  for line in "${phases[@]}"; do echo "  $line"; done
  return $status
}

# Services that some tests need (PostgreSQL on loopback) are started after the
# build and stopped when the script ends.
source scripts/test-services.sh
trap report_phases EXIT

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: the tests and fuzz targets need it" >&2
  exit 1
fi
# One clang build serves the tests (AddressSanitizer, UndefinedBehaviorSanitizer)
# and the fuzz targets.
begin_phase
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBRENVO_SANITIZE=ON -DBRENVO_FUZZ=ON -DBRENVO_FUZZ_SECONDS="$fuzzseconds" -DBRENVO_BENCH=OFF
cmake --build "$build" -j "$jobs"
end_phase build

brenvo_start_services

begin_phase
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE fuzz)
end_phase tests

begin_phase
cmake -S . -B "$tsanbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENVO_TSAN=ON -DBRENVO_BENCH=OFF
cmake --build "$tsanbuild" -j "$jobs" --target threaded_tests
(cd "$tsanbuild" && TSAN_OPTIONS=$tsan_options ctest --output-on-failure -j "$jobs" --timeout 1800 -L threads)
end_phase ThreadSanitizer

begin_phase
(cd "$build" && ctest --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore)
end_phase fuzz
