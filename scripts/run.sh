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
# The service starts the server at once unless the registry says otherwise
# (the empty "Defaults" key gives the service port its default number).
if ! grep -qiF '"Automatic Server Start"=' "$BRENVO_REGISTRY" 2>/dev/null; then
  [ -s "$BRENVO_REGISTRY" ] || printf 'Windows Registry Editor Version 5.00\n' > "$BRENVO_REGISTRY"
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"Automatic Server Start"="YES"\n' >> "$BRENVO_REGISTRY"
fi
mkdir -p "$home/Log"  # the runtime log, the initialisation report and icdrun.log
exec "$build/Server/obrantis" "$@"
