# Sourced by test.sh: starts the real servers the tests talk to, on loopback,
# in a temporary folder, and exports where they are.
#   BRENVO_TEST_PG_PORT, BRENVO_TEST_PG_HOST  PostgreSQL, user "postgres", no password (trust on loopback)
#                                             (members of "brenvo_password_users" need their password)
#   BRENVO_TEST_LDAP_*                        slapd with ldap:// and ldaps:// on loopback (the names are
#                                             listed in tools/ldapsim/slapd-fixture.sh, which starts it)

BRENVO_SERVICES_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

brenvo_pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/pg_ctl" ] && { echo "$d"; return; }
  done
}

source "$BRENVO_SERVICES_SCRIPTS/free-port.sh"

# Prints a log of the services folder to stderr (a failed step says why there).
brenvo_services_log() {
  echo "---- $1 ----" >&2
  cat "$BRENVO_SERVICES_ROOT/$1" >&2 2>/dev/null || true
}

# Starts the servers. The data lives in a fresh folder under mktemp -d, not in
# the checkout: the postgres user may not be able to enter the checkout (a
# root checkout under /root). An argument, where older callers named a
# folder, is not needed and is ignored.
brenvo_start_services() {
  # A second start in the same shell would leave the first servers and their
  # folder behind; a start that fails part way removes what it made.
  brenvo_stop_services
  if ! brenvo_start_services_steps; then
    brenvo_stop_services
    return 1
  fi
}

brenvo_start_services_steps() {
  local root
  root=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-services.XXXXXX")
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
  if ! "${runas[@]}" "$pgbin/initdb" -D "$pgdata" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1; then
    echo "PostgreSQL: initdb failed in $pgdata" >&2
    brenvo_services_log initdb.log
    return 1
  fi
  # Members of the group "brenvo_password_users" (roles a test makes) must give
  # their password; every other login is trusted. The first matching line wins.
  local hba=$pgdata/pg_hba.conf
  { echo "host all +brenvo_password_users 127.0.0.1/32 scram-sha-256"; cat "$hba"; } >"$root/pg_hba.conf"
  cat "$root/pg_hba.conf" >"$hba" && rm -f "$root/pg_hba.conf"
  if ! "${runas[@]}" "$pgbin/pg_ctl" -D "$pgdata" -l "$root/pg.log" -w \
      -o "-p $port -k $root -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off" start >"$root/pg_ctl.log" 2>&1; then
    echo "PostgreSQL: the server did not start on 127.0.0.1:$port" >&2
    brenvo_services_log pg_ctl.log
    brenvo_services_log pg.log
    return 1
  fi
  BRENVO_PG_CTL=("${runas[@]}" "$pgbin/pg_ctl" -D "$pgdata")
  export BRENVO_TEST_PG_HOST=127.0.0.1
  export BRENVO_TEST_PG_PORT=$port
  echo "PostgreSQL started on 127.0.0.1:$port (data in $pgdata)"
  # slapd runs from its own configuration in the same folder, never the
  # packaged service's.
  local ldapenv
  if ! ldapenv=$(bash "$BRENVO_SERVICES_SCRIPTS/../tools/ldapsim/slapd-fixture.sh" start "$root/slapd"); then
    echo "slapd: the test server did not start" >&2
    return 1
  fi
  BRENVO_SLAPD_DIR=$root/slapd
  eval "$ldapenv"
  echo "slapd started on $BRENVO_TEST_LDAP_URI and $BRENVO_TEST_LDAP_TLS_URI (data in $root/slapd)"
}

brenvo_stop_services() {
  if [ -n "${BRENVO_SLAPD_DIR:-}" ]; then
    bash "$BRENVO_SERVICES_SCRIPTS/../tools/ldapsim/slapd-fixture.sh" stop "$BRENVO_SLAPD_DIR" || true
    BRENVO_SLAPD_DIR=
  fi
  if [ -n "${BRENVO_PG_CTL:-}" ]; then
    "${BRENVO_PG_CTL[@]}" -m fast stop >/dev/null 2>&1 || true
    BRENVO_PG_CTL=()
  fi
  if [ -n "${BRENVO_SERVICES_ROOT:-}" ]; then
    rm -rf "$BRENVO_SERVICES_ROOT"
    BRENVO_SERVICES_ROOT=
  fi
}
