#!/usr/bin/env bash
# Builds the server and runs it with a demo PBX: ctisimd with the demo
# device file, and in a fresh program folder the registry settings, the
# databases and the demo rows that match it (written here, before the
# server's first start; values already there are kept).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${BRENVO_RUN_BUILD:-build/run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_TESTS=OFF -DBRENVO_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target obrantis obrantis_demo_setup ctisimd ctisim kttapi2x recsimd recsim voicesimd voicesim calsimd calsim \
  soapsimd soapsim XMLMessageService pagingsim PSCMProvider presencesim clientsim
home=${BRENVO_HOME:-$top/run}
mkdir -p "$home"
export BRENVO_HOME=$home
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
export CTISIM_SOCKET=${CTISIM_SOCKET:-$home/ctisim.sock}
export RECSIM_SOCKET=${RECSIM_SOCKET:-$home/recsim.sock}
export VOICESIM_SOCKET=${VOICESIM_SOCKET:-$home/voicesim.sock}
export CALSIM_SOCKET=${CALSIM_SOCKET:-$home/calsim.sock}
export PAGINGSIM_SOCKET=${PAGINGSIM_SOCKET:-$home/pagingsim.sock}
export PRESENCESIM_SOCKET=${PRESENCESIM_SOCKET:-$home/presencesim.sock}
umask 077

reg_has() { grep -qiF "\"$1\"=" "$BRENVO_REGISTRY" 2>/dev/null; }
[ -s "$BRENVO_REGISTRY" ] || printf 'Windows Registry Editor Version 5.00\n' > "$BRENVO_REGISTRY"
# The service starts the server at once unless the registry says otherwise.
if ! reg_has "Automatic Server Start"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"Automatic Server Start"="YES"\n' >> "$BRENVO_REGISTRY"
fi

# The demo PBX's CT user gets a password of its own per folder: the device
# file holds it (readable by this user only), the registry its scrambled form.
if [ ! -s "$home/devices.txt" ] || ! reg_has "CT User Name"; then
  password=$(python3 -c 'import secrets, string; print("".join(secrets.choice(string.ascii_letters) for _ in range(16)))')
  scrambled=$(printf '%s' "$password" | python3 -c 'import sys; print("".join(chr(ord(c)+1 if ord(c)&1 else ord(c)-1) for c in sys.stdin.read()))')
  cat > "$home/devices.txt" <<DEVICES
# The demo PBX: trunk 9000, gateway 2000 (callers ring it), phones 2001-2003,
# voice ports 4001-4002 (the voice server's).
user name=DEMOCTS password=$password
device number=9000 kind=trunk name=Trunk
device number=2000 kind=gateway name=Demo%20gateway
device number=2001 kind=phone name=Demo%20agent%20one
device number=2002 kind=phone name=Demo%20agent%20two
device number=2003 kind=phone name=Operator
device number=4001 kind=voiceport name=Voice%20port%201
device number=4002 kind=voiceport name=Voice%20port%202
DEVICES
  {
    printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n'
    printf '"CT Driver Name"="QUARN CTI; TAPI 2.x Driver Interface"\n'
    printf '"CT User Name"="DEMOCTS"\n'
    printf '"CT User Password"="%s"\n' "$scrambled"
    printf '"CT Link Properties"=dword:00000000\n"Voice Server Port No."=dword:00000000\n'
    reg_has "Server Port No." || printf '"Server Port No."=dword:00002e5c\n'
  } >> "$BRENVO_REGISTRY"
fi
# The server's settings at their usual values, so that the first start reads
# every one of them (a missing one is reported in icdinit.log).
if ! reg_has "Logging Connections"; then
  cat >> "$BRENVO_REGISTRY" <<'SETTINGS'

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Defaults]
"Automatic Server Start Delay"=dword:00000000
"Automatic Server Restart Delay"=dword:00000000
"Logging Connections"=dword:00000001
"Status Statistics Broadcast Refresh"=dword:00002710
"Full Statistics Broadcast Refresh"=dword:00002710
"Agent Wallboard Broadcast Refresh"=dword:00002710
"Full Wallboard Broadcast Refresh"=dword:00002710
"Summary Database Refresh"=dword:00000384
"Device Status Broadcast Refresh"=dword:000003e8
"System Status Broadcast Refresh"=dword:0000ea60
"No Priority Routing Call Threshold"=dword:00000001
"In Queue Message Fail Retry Delay"=dword:000007d0
"Voice Reallocation Delay"=dword:000001f4
"Voice Recovery Timeout Delay"=dword:00002710

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Version]
"Version"="demo"
"Major"=dword:00000000
"Minor"=dword:00000000
"Build"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Communications]
"Communications Send Retry Count"=dword:00000000
"Communications Send Retry Delay"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Host PBX Configuration]
"Full CT Logging Mode"="YES"
"Alerting Redirection Filter"=dword:00000000
"Connected Redirection Filter"=dword:00000000
"Held Redirection Filter"=dword:00000000
"Transfer Detection Delay"=dword:000001f4

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Runtime Logging]
"Presence Management Level"=dword:0703f45a

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Developer]

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Call Recording]

[HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\Server\Calendar Settings]
"Server Port No."=dword:00000000
"Keep Alive Retries"=dword:00000000
"Keep Alive Interval"=dword:00000000
"Connection Retries"=dword:00000000
"Connection Interval"=dword:00000000
SETTINGS
fi
# The call and agent history reaches the logging database only with the
# database updates on.
if ! reg_has "Database Updates"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"Database Updates"="YES"\n' >> "$BRENVO_REGISTRY"
fi
# The demo's call recording server: the simulated one on a fixed loopback port.
recording_port=6666
if ! reg_has "Recording Type"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording]\n"Recording Type"="Eyretel"\n"Server Address"="127.0.0.1"\n"Server Port No."=dword:%08x\n"Connection Retry Delay"=dword:00001388\n' "$recording_port" >> "$BRENVO_REGISTRY"
fi
# The demo's voice server: the simulated one on a fixed loopback port, with
# the voice ports of the demo PBX.
voice_port=6667
voice_ports=$(sed -n 's/^device number=\([0-9]*\) kind=voiceport.*/\1/p' "$home/devices.txt" | paste -sd, -)
if ! reg_has "Voice Server Name"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"Voice Server Name"="127.0.0.1"\n"Voice Server Port No."=dword:%08x\n' "$voice_port" >> "$BRENVO_REGISTRY"
fi
if ! reg_has "Server Port No."; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"Server Port No."=dword:00002e5c\n' >> "$BRENVO_REGISTRY"
fi
# The demo's calendar server: the simulated one on a fixed loopback port, with
# demo calendars.
calendar_port=6668
if ! grep -qx '"Server Name"="127.0.0.1"' "$BRENVO_REGISTRY"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings]\n"Server Name"="127.0.0.1"\n"Server Port No."=dword:%08x\n"Keep Alive Retries"=dword:00000003\n"Keep Alive Interval"=dword:00007530\n"Connection Interval"=dword:00001388\n' "$calendar_port" >> "$BRENVO_REGISTRY"
fi
# The demo's PBX SOAP interface: the simulated one with a demo CA made here
# (never committed) and one device line for a number the demo PBX lacks.
soap_port=6669
if [ ! -f "$home/soapsim/ca.pem" ]; then
  bash tools/soapsim/make-certs.sh "$home/soapsim"
  printf 'line name=SEP00AA11BB22CC desc=Demo%%20IP%%20phone extension=2099 index=1\n' > "$home/soapsim/lines.txt"
  (umask 077; head -c 18 /dev/urandom | base64 > "$home/soapsim/password.txt")
fi
if ! reg_has "PBX SOAP CA File"; then
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"PBX SOAP CA File"="%s"\n' "$home/soapsim/ca.pem" >> "$BRENVO_REGISTRY"
fi
# The server loads the CTI driver from its program folder.
cp -f "$build/tools/ctisim/driver/libkttapi2x.so" "$home/libkttapi2x.so" 2>/dev/null ||
  cp -f "$(find "$build" -name libkttapi2x.so | head -1)" "$home/libkttapi2x.so"
# ... and the (simulated) paging library.
cp -f "$(find "$build" -name libXMLMessageService.so | head -1)" "$home/libXMLMessageService.so"
# ... and the (simulated) presence status manager (presencesim drives it).
cp -f "$(find "$build" -name libPSCMProvider.so | head -1)" "$home/libPSCMProvider.so"
mkdir -p "$home/Log"  # the runtime log, the initialisation report and icdrun.log
# The demo agents' password, drawn once per folder (the client port listens on
# every interface): the file holds it for this user only; the setup stores the
# scrambled form that a client sends.
if [ ! -s "$home/demo-agents.txt" ]; then
  (umask 077; python3 -c 'import secrets, string; print("".join(secrets.choice(string.ascii_letters) for _ in range(12)))' > "$home/demo-agents.txt")
fi
# The SOAP client's connection properties (the simulated interface's port
# and the scrambled form of its password) go into the configuration database.
BRENVO_DEMO_SOAP_PORT=$soap_port \
BRENVO_DEMO_SOAP_PASSWORD=$(tr -d '\n' < "$home/soapsim/password.txt" | python3 -c 'import sys; print("".join(chr(ord(c)+1 if ord(c)&1 else ord(c)-1) for c in sys.stdin.read()))') \
BRENVO_DEMO_AGENT_PASSWORD=$(tr -d '\n' < "$home/demo-agents.txt" | python3 -c 'import sys; print("".join(chr(ord(c)+1 if ord(c)&1 else ord(c)-1) for c in sys.stdin.read()))') \
  "$build/Server/Source/core/startup/obrantis_demo_setup"

ctisimd=$(find "$build" -name ctisimd -type f -perm -u+x | head -1)
"$ctisimd" --devices "$home/devices.txt" --socket "$CTISIM_SOCKET" &
pbx=$!
for _ in $(seq 50); do [ -S "$CTISIM_SOCKET" ] && break; sleep 0.1; done
# The recording server is optional: the server retries its link on its own.
recsimd=$(find "$build" -name recsimd -type f -perm -u+x | head -1)
"$recsimd" --port "$recording_port" --socket "$RECSIM_SOCKET" > "$home/recsimd.out" 2> "$home/recsimd.log" &
recorder=$!
# The voice server is optional too: a server without it runs without voice.
voicesimd=$(find "$build" -name voicesimd -type f -perm -u+x | head -1)
"$voicesimd" --port "$voice_port" ${voice_ports:+--ports "$voice_ports"} --socket "$VOICESIM_SOCKET" \
  > "$home/voicesimd.out" 2> "$home/voicesimd.log" &
voicer=$!
for _ in $(seq 50); do [ -S "$VOICESIM_SOCKET" ] && break; sleep 0.1; done
# The calendar server is optional as well: the calendar client reconnects.
calsimd=$(find "$build" -name calsimd -type f -perm -u+x | head -1)
"$calsimd" --port "$calendar_port" --data "$top/tools/calsim/demo/calendars.txt" --socket "$CALSIM_SOCKET" \
  > "$home/calsimd.out" 2> "$home/calsimd.log" &
calendar=$!
voicesim=$(find "$build" -name voicesim -type f -perm -u+x | head -1)
"$voicesim" --socket "$VOICESIM_SOCKET" state || true
# The PBX SOAP interface is optional: without it deferred logons are refused.
soapsimd=$(find "$build" -name soapsimd -type f -perm -u+x | head -1)
"$soapsimd" --port "$soap_port" --cert "$home/soapsim/server.pem" --key "$home/soapsim/server.key" \
  --lines "$home/soapsim/lines.txt" --user demo --password-file "$home/soapsim/password.txt" \
  --socket "$home/soapsim.sock" > "$home/soapsimd.out" 2> "$home/soapsimd.log" &
soaper=$!
"$build/Server/obrantis" "$@" &
server=$!
stop() { kill -TERM "$server" 2>/dev/null || true; }
trap stop TERM INT
status=0
wait "$server" || status=$?
# A signal interrupts the first wait; the server is still stopping.
while kill -0 "$server" 2>/dev/null; do wait "$server" || status=$?; done
kill -TERM "$recorder" "$voicer" "$calendar" "$soaper" "$pbx" 2>/dev/null || true
wait "$soaper" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
wait "$voicer" 2>/dev/null || true
wait "$calendar" 2>/dev/null || true
wait "$pbx" 2>/dev/null || true
exit "$status"
