#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test and the brief pass of every benchmark, then builds the test
# binaries whose code runs threads with ThreadSanitizer and runs them again
# (any report fails the run), and runs each fuzz target of the first build for
# a bounded time. Prints the wall time of each phase at the end.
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
# Seconds each fuzz target runs (libFuzzer -max_total_time): 60 on eight
# cores or more, less on fewer (the fuzz run's share of a CI run stays the
# same), never under 15.
fuzzdefault=$(( 60 * jobs / 8 ))
if (( fuzzdefault > 60 )); then fuzzdefault=60; elif (( fuzzdefault < 15 )); then fuzzdefault=15; fi
fuzzseconds=${BRENVO_FUZZ_SECONDS:-$fuzzdefault}
# Each compile and link allocates a few hundred megabytes in small steps. Told
# to, glibc's allocator asks the kernel for transparent huge pages (on a
# kernel that gives them on request, the "madvise" mode, or always), which
# takes a compile from about 195,000 page faults to 25,000 and its time down
# by a sixth: a test file's batch 13.4 -> 11.6 s, a library batch 5.9 -> 4.7
# s, a test program's link 3.3 -> 2.7 s (one core each, back to back). The
# builds get it, the tests do not: the sanitized programs bring their own
# allocators, and the services keep the machine's defaults.
build_tunables=glibc.malloc.hugetlb=1${GLIBC_TUNABLES:+:$GLIBC_TUNABLES}

# A freed block waits in AddressSanitizer's quarantine (where a use after free
# is caught) until 32 MB more have been freed in its process, not the default
# 256 MB: with the default every test program and server grows to the full
# quarantine, each new block on a fresh page, and the page faults cost a third
# of the tests' CPU on a virtual machine; the database tests took 103
# CPU-seconds with the default and 66 with 32 MB.
#
# The leak check does not follow the thread-local blocks that glibc allocates
# for libraries loaded later (intercept_tls_get_addr=0). This clang's runtime
# takes such a block that starts 16 bytes past a page boundary for the layout
# of an old glibc and reads its bounds from the 16 bytes before it, which here
# are the allocator's own chunk header: the leak check's tracer then scans a
# range near address zero and crashes at the program's exit ("Tracer caught
# signal 11", "LeakSanitizer has encountered a fatal error"), failing a test
# whose cases all passed. It struck about one run in two on two cores, always
# in a program that had loaded the PostgreSQL ODBC driver, whose libraries
# (GnuTLS, p11-kit, com_err) have thread-local variables. What the check gives
# up: a block that only such a library's thread-local variable points to would
# be reported as a leak (none is).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:quarantine_size_mb=32:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks of libraries the tests do not own, each with its reason in the file.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}
# Any report makes the process exit with 66, which fails its test; known
# reports being mended elsewhere are listed in scripts/tsan.supp.
tsan_options=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}

# The two build trees take about 25 GB together; a disk that fills up halfway fails
# tests (and PostgreSQL) in ways that hide the cause, so say it before starting.
avail_gb=$(( $(df -Pk . | awk 'NR==2 {print $4}') / 1024 / 1024 ))
if (( avail_gb < 30 )); then
  echo "warning: only $avail_gb GB free on this disk; a cold run needs about 25 GB for its build trees" >&2
fi

phases=()
phase_start=0
begin_phase() { phase_start=$(date +%s); }
end_phase() { phases+=("$(printf '%-30s %5d s' "$1" $(( $(date +%s) - phase_start )))"); }
# A job started in the background (its own session, so that the whole job
# can be stopped), and how to stop it when the script ends early.
bgpid=0
stop_background() {
  if (( bgpid > 0 )); then
    kill -- "-$bgpid" 2>/dev/null || kill "$bgpid" 2>/dev/null || true
    wait "$bgpid" 2>/dev/null || true
  fi
}
report_phases() {
  local status=$?
  stop_background
  brenvo_stop_services
  if [ -n "$runtmp" ]; then rm -rf "$runtmp"; fi
  echo "Wall time per phase:"
  local line
  for line in "${phases[@]}"; do echo "  $line"; done
  return $status
}

# Services that some tests need (PostgreSQL on loopback) are started after the
# build and stopped when the script ends.
source scripts/test-services.sh
# The tests' temporary folders (they honour TMPDIR) live in one folder of
# this run, removed when the script ends: what a killed test or a death
# test's child could not remove goes with it.
runtmp=
trap report_phases EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: the tests and fuzz targets need it" >&2
  exit 1
fi
# One clang build serves the tests (AddressSanitizer, UndefinedBehaviorSanitizer)
# and the fuzz targets; it builds the benchmarks too, so that a benchmark that
# no longer compiles fails the run, and treats every warning as an error.
begin_phase
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBRENVO_SANITIZE=ON -DBRENVO_FUZZ=ON -DBRENVO_FUZZ_SECONDS="$fuzzseconds" -DBRENVO_BENCH=ON \
  -DBRENVO_WERROR=ON
GLIBC_TUNABLES=$build_tunables cmake --build "$build" -j "$jobs"
end_phase build

brenvo_start_services
runtmp=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-test.XXXXXX")
chmod 755 "$runtmp"  # enterable like /tmp by a test's process of another user

# The ThreadSanitizer tree builds at a lower priority while the tests of the
# first tree run (they mostly wait on sockets, timers and the database), and
# the fuzz targets run at the lowest priority beside the ThreadSanitizer tests:
# the later phases use the cores the earlier ones leave idle. Each background
# job writes a log of its own, printed when it fails.
logs=$(mktemp -d)
# Waits for the background job; its log is shown when it failed.
finish_background() {
  local what=$1 log=$2 status=0
  wait "$bgpid" || status=$?
  bgpid=0
  if (( status != 0 )); then
    tail -n 200 "$log"
    echo "$what failed (exit $status); its full log: $log" >&2
    return $status
  fi
}
# Its tests start the test peers (simulators, the demo setup) of the first
# tree, which it does not build again (BRENVO_HELPERS_FROM).
begin_phase
setsid bash -c 'cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRENVO_TSAN=ON -DBRENVO_BENCH=OFF \
  -DBRENVO_HELPERS_FROM="$4" &&
  GLIBC_TUNABLES=$3 nice -n 10 cmake --build "$1" -j "$2" --target threaded_tests' tsan-build "$tsanbuild" "$jobs" "$build_tunables" \
  "$(cd "$build" && pwd)" >"$logs/tsan-build.log" 2>&1 &
bgpid=$!
(cd "$build" && TMPDIR=$runtmp ctest --output-on-failure -j "$jobs" --timeout 600 -LE 'fuzz|bench')
end_phase "tests"

# Every benchmark once briefly (scripts/bench.sh --smoke, one test of label
# bench each), with the test services still up so that the PostgreSQL and
# LDAP cases run too: a benchmark that no longer runs fails the run. Their
# figures mean nothing here (a sanitized build beside the ThreadSanitizer one).
begin_phase
(cd "$build" && TMPDIR=$runtmp ctest --output-on-failure -j "$jobs" --timeout 600 -L bench)
end_phase "benchmarks (brief pass)"

begin_phase
finish_background "The ThreadSanitizer build" "$logs/tsan-build.log"
end_phase "ThreadSanitizer build (rest)"

begin_phase
setsid env TMPDIR="$runtmp" bash -c 'cd "$1" && nice -n 19 ctest --output-on-failure -j "$2" -L fuzz --no-tests=ignore' fuzz "$build" "$jobs" \
  >"$logs/fuzz.log" 2>&1 &
bgpid=$!
# A ThreadSanitizer test keeps about half a core busy (its programs mostly
# wait on sockets and timers), so on up to four cores two run per core: on two
# cores the phase took about 490 s instead of 860, and passed whole each time.
# On more cores one runs per core: thirty at once on fifteen cores (each a
# server, simulators and the sanitizer's own threads and shadow memory) made
# end-to-end tests miss their waits.
tsanjobs=$jobs
if (( jobs <= 4 )); then tsanjobs=$(( 2 * jobs )); fi
(cd "$tsanbuild" && TMPDIR=$runtmp TSAN_OPTIONS=$tsan_options ctest --output-on-failure -j "$tsanjobs" --timeout 1800 -L threads)
end_phase "ThreadSanitizer tests"

begin_phase
finish_background "The fuzz run" "$logs/fuzz.log"
cat "$logs/fuzz.log"
end_phase "fuzz (rest)"
rm -rf "$logs"

