#!/usr/bin/env bash
# Builds the operator console (cremula) and starts it on the demo folder of
# scripts/run.sh, so that it logs in to the server that script runs (start
# the server first, in another terminal). Without a display (no DISPLAY, no
# WAYLAND_DISPLAY) the console gets a virtual X display of its own (Xvfb),
# whose number the script prints with the command that takes a screenshot of
# it; the display ends with the console.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${BRENVO_CONSOLE_BUILD:-build/console}
source scripts/demo-build.sh
brenvo_demo_build "$build" cremula brenvo-registry
home=${BRENVO_HOME:-$top/run}
source scripts/demo-folder.sh
brenvo_demo_folder "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
# The console's settings ("Server Name" of its "Defaults" key: the local
# server unless the registry names another), each written by its key.
BRENVO_REGISTRY_TOOL=$build/tools/registry/brenvo-registry bash scripts/demo-registry.sh console
console=$build/console/mainwindow/cremula
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$console" "$@"
fi
# Xvfb picks a free display number and writes it to the descriptor given.
numberfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$numberfile" 2> "$home/Xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$numberfile"' EXIT
for _ in $(seq 100); do [ -s "$numberfile" ] && break; sleep 0.1; done
number=$(tr -dc '0-9' < "$numberfile")
if [ -z "$number" ]; then
  echo "run-console.sh: Xvfb did not start (see $home/Xvfb.log)" >&2
  exit 1
fi
export DISPLAY=:$number QT_QPA_PLATFORM=xcb
echo "run-console.sh: no display here; the console runs on Xvfb display $DISPLAY." \
  "Screenshot: xwd -root -display $DISPLAY | xwdtopnm | pnmtopng > console.png"
"$console" "$@"
