#!/usr/bin/env bash
# Builds the operator console (cremula) and starts it on the demo folder of
# scripts/run.sh, so that it logs in to the server that script runs (start
# the server first, in another terminal). Without a display the console runs
# on Qt's offscreen platform.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${BRENVO_CONSOLE_BUILD:-build/console}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTS=OFF -DBRENVO_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target cremula
home=${BRENVO_HOME:-$top/run}
mkdir -p "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
# The console connects to "Server Name" of the "Defaults" key: the local
# server unless the registry names another.
if ! grep -qiF '"Server Name"=' "$BRENVO_REGISTRY" 2>/dev/null; then
  [ -s "$BRENVO_REGISTRY" ] || printf 'Windows Registry Editor Version 5.00\n' > "$BRENVO_REGISTRY"
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"Server Name"="127.0.0.1"\n' >> "$BRENVO_REGISTRY"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$build/console/mainwindow/cremula" "$@"
