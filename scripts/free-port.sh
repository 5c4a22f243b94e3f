# Sourced: brenvo_free_port prints a TCP port on loopback that nothing listens
# on now, for a service a script is about to start. The port is drawn from
# 20000 up to the kernel's ephemeral range: a port of that range can be taken
# by any outgoing connection before the service binds it. The tests' own
# servers draw under 20000 (common/tests/LoopbackPeer.h), so the two never
# meet; a service that still finds its port taken is started again on another
# (the caller's loop).
brenvo_free_port() {
  local low=32768 high port
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  local span=$(( low - 20000 ))
  # A machine whose ephemeral range starts low: the old wide range.
  (( span >= 1000 )) || span=30000
  while :; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % span ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"; return
    fi
  done
}
