#!/usr/bin/env bash
# Builds the directory service (ulmetra) and runs it in the foreground on the
# demo folder and registry of scripts/run.sh (run.sh need not run). Adds, when
# missing, a trace file ("Logging File Name": Trace/ulmetra.log in the folder)
# and a management level of 1, so that the start-up and shut-down steps are
# traced. Ctrl+C (SIGINT) or SIGTERM stops it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${BRENVO_RUN_BUILD:-build/run}
# Optimised as a release, with the debug information that backtraces need
# (functions, files, lines) but not the variables and types, which cost a
# quarter of the compile time.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTS=OFF -DBRENVO_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "${BRENVO_JOBS:-$(nproc)}" --target ulmetra brenvo-registry
home=${BRENVO_HOME:-$top/run}
mkdir -p "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
umask 077
tool=$build/tools/registry/brenvo-registry
key='\Software\Quarn Solutions\Brenvo\LDAP Synchronize Server\Runtime Logging'
"$tool" set --keep "$key" 'Logging File Name' "$home/Trace/ulmetra.log"
"$tool" set --keep --dword 1 "$key" 'Management Level'
exec "$build/dirsync/service/ulmetra" "$@"
