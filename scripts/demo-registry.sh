#!/usr/bin/env bash
# Writes the registry values the demo needs, each by its key, through the
# registry tool (brenvo-registry): never by searching the file's text, since
# a value name such as "Server Name" or "Server Port No." stands under
# several keys. Values already there are kept.
#
#   demo-registry.sh server   the server's settings for the demo PBX and the
#                             simulators of scripts/run.sh (and the PBX's
#                             device file devices.txt, which holds the CT
#                             user's password, and demo-agents.txt, the demo
#                             agents' password)
#   demo-registry.sh console  the console's settings
#   demo-registry.sh service  the service client's password alone (the
#                             server part writes it too)
#
# Reads BRENVO_HOME (the program folder), BRENVO_REGISTRY (the registry file,
# default registry.reg in BRENVO_HOME) and BRENVO_REGISTRY_TOOL (the tool,
# default brenvo-registry on the PATH).
set -euo pipefail
part=${1:-}
case "$part" in
  server|console|service) ;;
  *) echo "usage: $0 server|console|service" >&2; exit 2 ;;
esac
home=${BRENVO_HOME:?BRENVO_HOME must name the program folder}
export BRENVO_REGISTRY=${BRENVO_REGISTRY:-$home/registry.reg}
tool=${BRENVO_REGISTRY_TOOL:-brenvo-registry}
umask 077
mkdir -p "$home"

base='\Software\Quarn Solutions\Brenvo'
# keep KEY NAME VALUE / keep_dword KEY NAME NUMBER: write the value unless one
# is there. They are gathered and written by one start of the tool at the
# end (write_kept: "apply" reads a command a line, words separated by tabs),
# not one start each: the tests run this script with the sanitized tool,
# whose start costs more than the rest of a line here. Nothing reads them
# back before then. A command with a tab or a line break in a word runs at
# once.
kept=
later() {
  local word line=
  for word in "$@"; do
    case $word in *$'\t'* | *$'\n'*) "$tool" "$@"; return ;; esac
    line+=${line:+$'\t'}$word
  done
  kept+=$line$'\n'
}
keep() { later set --keep "$base\\$1" "$2" "$3"; }
keep_dword() { later set --keep --dword "$3" "$base\\$1" "$2"; }
write_kept() { printf '%s' "$kept" | "$tool" apply; kept=; }

# The service client's password, drawn once per folder: the server accepts
# no registration with the built-in one, and the directory service and the
# administration library read this value from the same key.
# service-client.txt holds it for this user only, the registry its
# scrambled form. A value already in the registry is kept.
service_password() {
  "$tool" has "$base\\Server\\Defaults" 'Service Client Password' && return 0
  if [ ! -s "$home/service-client.txt" ]; then
    letters=$(head -c 96 /dev/urandom | base64 -w0 | LC_ALL=C tr -dc 'A-Za-z')
    printf '%s\n' "${letters:0:16}" > "$home/service-client.txt"
  fi
  tr -d '\n' < "$home/service-client.txt" |
    "$tool" set --scrambled "$base\\Server\\Defaults" 'Service Client Password'
}
if [ "$part" = service ]; then
  service_password
  exit 0
fi

if [ "$part" = console ]; then
  # The console connects to "Server Name" of its "Defaults" key: the local
  # server unless the registry names another.
  keep 'Defaults' 'Server Name' '127.0.0.1'
  keep_dword 'Defaults' 'Server Port No.' 11868
  # The console's log (OPRlog_0001.txt beside OPRlog.txt, which holds the
  # number of the file in use, in the program folder): a refused logon or a
  # lost connection is written there with its reason.
  keep 'Operator\Logging' 'Logging On' 'Yes'
  write_kept
  exit 0
fi

# The service starts the server at once unless the registry says otherwise.
keep 'Server\Defaults' 'Automatic Server Start' 'YES'
service_password

# The demo agents' password, drawn once per folder (the client port listens on
# every interface): demo-agents.txt holds it for this user only; the demo
# setup stores the scrambled form that a client sends. It is capitals only:
# the console operator op1 shares it, and the console's logon dialog types
# capitals. The random bytes are read whole before they are filtered: a
# reader that stops early would end the filter with SIGPIPE, which pipefail
# turns into this script's failure.
if [ ! -s "$home/demo-agents.txt" ]; then
  letters=$(head -c 96 /dev/urandom | base64 -w0 | LC_ALL=C tr -dc 'A-Z')
  printf '%s\n' "${letters:0:12}" > "$home/demo-agents.txt"
fi

# The demo PBX's CT user gets a password of its own per folder: the device
# file holds it (readable by this user only), the registry its scrambled form.
if [ ! -s "$home/devices.txt" ] || ! "$tool" has "$base\\Defaults" 'CT User Password'; then
  letters=$(head -c 96 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z')
  password=${letters:0:16}
  cat > "$home/devices.txt" <<DEVICES
# The demo PBX: trunk 9000, gateways 2000 (the queue "Demo Sales") and 2005
# (the console queue "Reception"), which callers ring, phones 2001-2003, the
# service device 2004 (the operator's held calls wait there), voice ports
# 4001-4002 (the voice server's). 2002 is an IP phone that shows pages: the
# PBX names it by its MAC address, which the server hands to the paging
# library.
user name=DEMOCTS password=$password
device number=9000 kind=trunk name=Trunk
device number=2000 kind=gateway name=Demo%20gateway
device number=2001 kind=phone name=Demo%20agent%20one
device number=2002 kind=phone name=SEP00AABB002002
device number=2003 kind=phone name=Operator
device number=2004 kind=park name=Service
device number=2005 kind=gateway name=Reception
device number=4001 kind=voiceport name=Voice%20port%201
device number=4002 kind=voiceport name=Voice%20port%202
DEVICES
  "$tool" set "$base\\Defaults" 'CT User Name' 'DEMOCTS'
  printf '%s' "$password" | "$tool" set --scrambled "$base\\Defaults" 'CT User Password'
fi
# A device file written before the gateway 2005 existed gets it.
if ! grep -q '^device number=2005 ' "$home/devices.txt"; then
  printf 'device number=2005 kind=gateway name=Reception\n' >> "$home/devices.txt"
fi
keep 'Defaults' 'CT Driver Name' 'QUARN CTI; TAPI 2.x Driver Interface'
keep_dword 'Defaults' 'CT Link Properties' 0
# The client port.
keep_dword 'Defaults' 'Server Port No.' 11868

# The server's settings at their usual values, so that the first start reads
# every one of them (a missing one is reported in icdinit.log).
keep_dword 'Server\Defaults' 'Automatic Server Start Delay' 0
keep_dword 'Server\Defaults' 'Automatic Server Restart Delay' 0
keep_dword 'Server\Defaults' 'Logging Connections' 1
keep_dword 'Server\Defaults' 'Status Statistics Broadcast Refresh' 10000
keep_dword 'Server\Defaults' 'Full Statistics Broadcast Refresh' 10000
keep_dword 'Server\Defaults' 'Agent Wallboard Broadcast Refresh' 10000
keep_dword 'Server\Defaults' 'Full Wallboard Broadcast Refresh' 10000
keep_dword 'Server\Defaults' 'Summary Database Refresh' 900
keep_dword 'Server\Defaults' 'Device Status Broadcast Refresh' 1000
keep_dword 'Server\Defaults' 'System Status Broadcast Refresh' 60000
keep_dword 'Server\Defaults' 'No Priority Routing Call Threshold' 1
keep_dword 'Server\Defaults' 'In Queue Message Fail Retry Delay' 2000
keep_dword 'Server\Defaults' 'Voice Reallocation Delay' 500
keep_dword 'Server\Defaults' 'Voice Recovery Timeout Delay' 10000
# The call and agent history reaches the logging database only with the
# database updates on.
keep 'Server\Defaults' 'Database Updates' 'YES'
keep 'Server\Version' 'Version' 'demo'
keep_dword 'Server\Version' 'Major' 0
keep_dword 'Server\Version' 'Minor' 0
keep_dword 'Server\Version' 'Build' 0
keep_dword 'Server\Communications' 'Communications Send Retry Count' 0
keep_dword 'Server\Communications' 'Communications Send Retry Delay' 0
keep 'Server\Host PBX Configuration' 'Full CT Logging Mode' 'YES'
keep_dword 'Server\Host PBX Configuration' 'Alerting Redirection Filter' 0
keep_dword 'Server\Host PBX Configuration' 'Connected Redirection Filter' 0
keep_dword 'Server\Host PBX Configuration' 'Held Redirection Filter' 0
keep_dword 'Server\Host PBX Configuration' 'Transfer Detection Delay' 500
keep_dword 'Server\Runtime Logging' 'Presence Management Level' 0x0703f45a
later mkkey "$base\\Developer"

# The demo's call recording server: the simulated one on a fixed loopback port.
keep 'Server\Call Recording' 'Recording Type' 'Eyretel'
keep 'Server\Call Recording' 'Server Address' '127.0.0.1'
keep_dword 'Server\Call Recording' 'Server Port No.' 6666
keep_dword 'Server\Call Recording' 'Connection Retry Delay' 5000
# The demo's voice server: the simulated one on a fixed loopback port.
keep 'Defaults' 'Voice Server Name' '127.0.0.1'
keep_dword 'Defaults' 'Voice Server Port No.' 6667
# The demo's calendar server: the simulated one on a fixed loopback port.
keep 'Server\Calendar Settings' 'Server Name' '127.0.0.1'
keep_dword 'Server\Calendar Settings' 'Server Port No.' 6668
keep_dword 'Server\Calendar Settings' 'Keep Alive Retries' 3
keep_dword 'Server\Calendar Settings' 'Keep Alive Interval' 30000
keep_dword 'Server\Calendar Settings' 'Connection Retries' 0
keep_dword 'Server\Calendar Settings' 'Connection Interval' 5000
# The demo's PBX SOAP interface: its certificate authority, made by run.sh.
keep 'Server\Defaults' 'PBX SOAP CA File' "$home/soapsim/ca.pem"
write_kept
