#!/usr/bin/env bash
# Builds the server and runs it with a demo PBX: ctisimd with the demo
# device file, and in a fresh program folder the registry settings, the
# databases and the demo rows that match it (written here, before the
# server's first start; values already there are kept).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${BRENVO_RUN_BUILD:-build/run}
# BRENVO_RUN_PREBUILT=1: the programs of the tree BRENVO_RUN_BUILD as they
# are (the README's test runs the demo on the test build); nothing is
# installed or built.
if [ -z "${BRENVO_RUN_PREBUILT:-}" ]; then
  bash scripts/deps.sh
  source scripts/demo-build.sh
  brenvo_demo_build "$build" brenvo-registry obrantis obrantis_demo_setup ctisimd ctisim kttapi2x recsimd recsim \
    voicesimd voicesim calsimd calsim soapsimd soapsim XMLMessageService PSCMProvider presencesim clientsim pagingsim \
    izzarde izzarde-frontend
fi
home=${BRENVO_HOME:-$top/run}
# The databases are made new only in a folder made now (scripts/demo-folder.sh).
source scripts/demo-folder.sh
brenvo_demo_folder "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
export CTISIM_SOCKET=${CTISIM_SOCKET:-$home/ctisim.sock}
export RECSIM_SOCKET=${RECSIM_SOCKET:-$home/recsim.sock}
export VOICESIM_SOCKET=${VOICESIM_SOCKET:-$home/voicesim.sock}
export CALSIM_SOCKET=${CALSIM_SOCKET:-$home/calsim.sock}
export PAGINGSIM_SOCKET=${PAGINGSIM_SOCKET:-$home/pagingsim.sock}
export PRESENCESIM_SOCKET=${PRESENCESIM_SOCKET:-$home/presencesim.sock}
umask 077

# Every registry value the demo needs, each written by its key (values
# already there are kept), and the PBX's device file with the CT user's
# password.
export BRENVO_REGISTRY_TOOL=$build/tools/registry/brenvo-registry
bash scripts/demo-registry.sh server
recording_port=6666
voice_port=6667
calendar_port=6668
voice_ports=$(sed -n 's/^device number=\([0-9]*\) kind=voiceport.*/\1/p' "$home/devices.txt" | paste -sd, -)
# The demo's PBX SOAP interface: the simulated one with a demo CA made here
# (never committed) and one device line for a number the demo PBX lacks.
soap_port=6669
if [ ! -f "$home/soapsim/ca.pem" ]; then
  bash tools/soapsim/make-certs.sh "$home/soapsim"
  printf 'line name=SEP00AA11BB22CC desc=Demo%%20IP%%20phone extension=2099 index=1\n' > "$home/soapsim/lines.txt"
  (umask 077; head -c 18 /dev/urandom | base64 > "$home/soapsim/password.txt")
fi
# The server loads the CTI driver from its program folder.
cp -f "$build/tools/ctisim/driver/libkttapi2x.so" "$home/libkttapi2x.so" 2>/dev/null ||
  cp -f "$(find "$build" -name libkttapi2x.so | head -1)" "$home/libkttapi2x.so"
# ... and the (simulated) paging library.
cp -f "$(find "$build" -name libXMLMessageService.so | head -1)" "$home/libXMLMessageService.so"
# ... and the (simulated) presence status manager (presencesim drives it).
cp -f "$(find "$build" -name libPSCMProvider.so | head -1)" "$home/libPSCMProvider.so"
mkdir -p "$home/Log"  # the runtime log, the initialisation report and icdrun.log
# The SOAP client's connection properties (the simulated interface's port
# and its password) go into the configuration database; the setup reads both
# passwords from their files and stores the scrambled form the server reads.
BRENVO_DEMO_SOAP_PORT=$soap_port \
BRENVO_DEMO_SOAP_PASSWORD_FILE="$home/soapsim/password.txt" \
BRENVO_DEMO_AGENT_PASSWORD_FILE="$home/demo-agents.txt" \
  brenvo_demo_setup "$build/Server/Source/core/startup/obrantis_demo_setup" "$home"

# The simulators run in sessions of their own (setsid): the terminal's
# Ctrl+C reaches the script's process group alone (the script and the server),
# so that the simulators outlive the server's stop and are stopped after it,
# in the reverse order of their start.
ctisimd=$(find "$build" -name ctisimd -type f -perm -u+x | head -1)
# A console in driver mode logs on to the PBX as a station (no user).
setsid "$ctisimd" --devices "$home/devices.txt" --socket "$CTISIM_SOCKET" --allow-station-login &
pbx=$!
for _ in $(seq 50); do [ -S "$CTISIM_SOCKET" ] && break; sleep 0.1; done
# The recording server is optional: the server retries its link on its own.
recsimd=$(find "$build" -name recsimd -type f -perm -u+x | head -1)
setsid "$recsimd" --port "$recording_port" --socket "$RECSIM_SOCKET" > "$home/recsimd.out" 2> "$home/recsimd.log" &
recorder=$!
# The voice server is optional too: a server without it runs without voice.
voicesimd=$(find "$build" -name voicesimd -type f -perm -u+x | head -1)
setsid "$voicesimd" --port "$voice_port" ${voice_ports:+--ports "$voice_ports"} --socket "$VOICESIM_SOCKET" \
  > "$home/voicesimd.out" 2> "$home/voicesimd.log" &
voicer=$!
for _ in $(seq 50); do [ -S "$VOICESIM_SOCKET" ] && break; sleep 0.1; done
# The calendar server is optional as well: the calendar client reconnects.
calsimd=$(find "$build" -name calsimd -type f -perm -u+x | head -1)
setsid "$calsimd" --port "$calendar_port" --data "$top/tools/calsim/demo/calendars.txt" --socket "$CALSIM_SOCKET" \
  > "$home/calsimd.out" 2> "$home/calsimd.log" &
calendar=$!
# The PBX SOAP interface is optional: without it deferred logons are refused.
soapsimd=$(find "$build" -name soapsimd -type f -perm -u+x | head -1)
setsid "$soapsimd" --port "$soap_port" --cert "$home/soapsim/server.pem" --key "$home/soapsim/server.key" \
  --lines "$home/soapsim/lines.txt" --user demo --password-file "$home/soapsim/password.txt" \
  --socket "$home/soapsim.sock" > "$home/soapsimd.out" 2> "$home/soapsimd.log" &
soaper=$!
simulators=("$pbx" "$recorder" "$voicer" "$calendar" "$soaper")

# Ctrl+C (SIGINT) and SIGTERM stop the server; the script waits for it.
server=0
stop() { (( server > 0 )) && kill -TERM "$server" 2>/dev/null || true; }
trap stop TERM INT
"$build/Server/obrantis" "$@" &
server=$!
# The voice server's state, once the server has registered with it.
voicesim=$(find "$build" -name voicesim -type f -perm -u+x | head -1)
(
  for _ in $(seq 240); do
    if state=$("$voicesim" --socket "$VOICESIM_SOCKET" state 2>/dev/null) && grep -q 'registered=1' <<< "$state"; then
      printf '%s\n' "$state"
      exit 0
    fi
    sleep 0.5
  done
  echo "run.sh: the server has not registered with the voice server" >&2
) &
watcher=$!
# A signal ends a wait early; the server may still be stopping.
while :; do
  status=0
  wait "$server" || status=$?
  kill -0 "$server" 2>/dev/null || break
done
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
for (( i = ${#simulators[@]} - 1; i >= 0; i-- )); do
  kill -TERM "${simulators[i]}" 2>/dev/null || true
  wait "${simulators[i]}" 2>/dev/null || true
done
exit "$status"
