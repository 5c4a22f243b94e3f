# Sourced by test.sh: starts the real servers the tests talk to, on loopback,
# in a temporary folder, and exports where they are.
#   BRENVO_TEST_PG_PORT, BRENVO_TEST_PG_HOST  PostgreSQL, user "postgres", no password (trust on loopback)

brenvo_pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/pg_ctl" ] && { echo "$d"; return; }
  done
}

# A TCP port on loopback that nothing listens on.
brenvo_free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 30000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"; return
    fi
  done
}

brenvo_start_services() {
  local root=$1
  rm -rf "$root"; mkdir -p "$root"
  BRENVO_SERVICES_ROOT=$root
  local pgbin; pgbin=$(brenvo_pg_bin)
  if [ -z "$pgbin" ]; then
    echo "PostgreSQL server binaries not found" >&2; return 1
  fi
  local pgdata=$root/pgdata port; port=$(brenvo_free_port)
  mkdir -p "$pgdata"
  local runas=()
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$root" "$pgdata"
    chmod 755 "$root"
    runas=(runuser -u postgres --)
  fi
  "${runas[@]}" "$pgbin/initdb" -D "$pgdata" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1
  "${runas[@]}" "$pgbin/pg_ctl" -D "$pgdata" -l "$root/pg.log" -w \
      -o "-p $port -k $root -c listen_addresses=127.0.0.1" start >/dev/null
  BRENVO_PG_CTL=("${runas[@]}" "$pgbin/pg_ctl" -D "$pgdata")
  export BRENVO_TEST_PG_HOST=127.0.0.1
  export BRENVO_TEST_PG_PORT=$port
  echo "PostgreSQL started on 127.0.0.1:$port"
}

brenvo_stop_services() {
  if [ -n "${BRENVO_PG_CTL:-}" ]; then
    "${BRENVO_PG_CTL[@]}" -m fast stop >/dev/null 2>&1 || true
  fi
}
