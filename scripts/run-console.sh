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
source scripts/demo-build.sh
brenvo_demo_build "$build" cremula brenvo-registry
home=${BRENVO_HOME:-$top/run}
mkdir -p "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
# The console's settings ("Server Name" of its "Defaults" key: the local
# server unless the registry names another), each written by its key.
BRENVO_REGISTRY_TOOL=$build/tools/registry/brenvo-registry bash scripts/demo-registry.sh console
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$build/console/mainwindow/cremula" "$@"
