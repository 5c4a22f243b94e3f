#!/usr/bin/env bash
# Builds the server and runs it on the embedded defaults.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${BRENVO_RUN_BUILD:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTS=OFF -DBRENVO_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target obrantis
home=${BRENVO_HOME:-$top/run}
mkdir -p "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
exec "$build/Server/obrantis" "$@"
