#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then builds the fuzz targets with clang and runs each for a
# bounded number of inputs.
set -euo pipefail
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}  # Qt tests run without a display
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh

jobs=$(nproc)
build=${BRENVO_TEST_BUILD:-build/test}
fuzzbuild=${BRENVO_FUZZ_BUILD:-build/fuzz}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRENVO_SANITIZE=ON
cmake --build "$build" -j "$jobs"

# Services that some tests need (PostgreSQL on loopback) are started here and
# stopped when the script ends.
source scripts/test-services.sh
brenvo_start_services "$top/$build/services"
trap brenvo_stop_services EXIT

(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)

if command -v clang++ >/dev/null; then
  cmake -S . -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBRENVO_FUZZ=ON
  cmake --build "$fuzzbuild" -j "$jobs" --target fuzzers
  (cd "$fuzzbuild" && ctest --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore)
else
  echo "clang++ not found: fuzz targets not run" >&2
  exit 1
fi
