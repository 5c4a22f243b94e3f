#!/usr/bin/env bash
# A private slapd on loopback for tests and the demo, with its data,
# configuration and certificates in one folder. It never uses the packaged
# service's configuration, database or ports.
#
#   slapd-fixture.sh start FOLDER [CERT]   starts it; prints the shell lines
#                                          (export NAME=value) that say where
#                                          it is, and writes them to FOLDER/env
#   slapd-fixture.sh stop FOLDER           stops it (the folder stays)
#
# CERT names the certificate the ldaps:// port serves, of those that
# tools/soapsim/make-certs.sh makes: "server" (localhost and 127.0.0.1, the
# default) or "otherhost" (another host name only). FOLDER/certs also holds
# "otherca.pem", an authority that signed none of them. With
# BRENVO_SLAPD_CERTS naming a folder of certificates that script made (the
# test services' slapd's), they are copied from there instead of made anew:
# three RSA keys cost more than a CPU-second.
#
# The exported names:
#   BRENVO_TEST_LDAP_URI            ldap://127.0.0.1:PORT
#   BRENVO_TEST_LDAP_TLS_URI        ldaps://127.0.0.1:PORT
#   BRENVO_TEST_LDAP_BASE_DN        the suffix, dc=brenvo,dc=test (its entry exists)
#   BRENVO_TEST_LDAP_ADMIN_DN       the manager's DN
#   BRENVO_TEST_LDAP_PASSWORD_FILE  its password, alone in a file (no newline)
#   BRENVO_TEST_LDAP_CA_FILE        the authority that signed the certificates
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cmd=${1:?usage: slapd-fixture.sh start|stop FOLDER [CERT]}
dir=${2:?usage: slapd-fixture.sh start|stop FOLDER [CERT]}

source "$here/../../scripts/free-port.sh"

slapd_bin() {
  local b
  for b in /usr/sbin/slapd "$(command -v slapd 2>/dev/null || true)"; do
    [ -n "$b" ] && [ -x "$b" ] && { echo "$b"; return; }
  done
}

case $cmd in
stop)
  if [ -f "$dir/slapd.pid" ]; then
    pid=$(cat "$dir/slapd.pid")
    kill "$pid" 2>/dev/null || true
    # slapd writes its database back on the way out; wait (bounded) for it.
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/slapd.pid"
  fi
  exit 0
  ;;
start) ;;
*) echo "unknown command: $cmd" >&2; exit 2 ;;
esac

cert=${3:-server}
slapd=$(slapd_bin)
if [ -z "$slapd" ]; then
  echo "slapd not found (scripts/deps.sh installs it)" >&2; exit 1
fi
mkdir -p "$dir/db" "$dir/certs"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)
if [ -n "${BRENVO_SLAPD_CERTS:-}" ]; then
  for f in ca.pem ca.key otherca.pem otherca.key server.pem server.key otherhost.pem otherhost.key; do
    cp "$BRENVO_SLAPD_CERTS/$f" "$dir/certs/$f"
  done
  chmod 600 "$dir"/certs/*.key
else
  bash "$here/../soapsim/make-certs.sh" "$dir/certs"
fi
[ -f "$dir/certs/$cert.pem" ] || { echo "no certificate named $cert" >&2; exit 2; }

base="dc=brenvo,dc=test"
admin="cn=admin,$base"
password=$(openssl rand -hex 16)
printf '%s' "$password" >"$dir/password"
chmod 600 "$dir/password"
hash=$(/usr/sbin/slappasswd -s "$password")
schema=/etc/ldap/schema

cat >"$dir/slapd.conf" <<CONF
include $schema/core.schema
include $schema/cosine.schema
include $schema/inetorgperson.schema
include $schema/nis.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
TLSCACertificateFile $dir/certs/ca.pem
TLSCertificateFile $dir/certs/$cert.pem
TLSCertificateKeyFile $dir/certs/$cert.key
TLSProtocolMin 3.3
database config
rootdn "cn=config"
database mdb
maxsize 268435456
suffix "$base"
rootdn "$admin"
rootpw $hash
directory $dir/db
# Test data: no flush to disk after each write.
dbnosync
index objectClass eq
limits * size.pr=unlimited size.prtotal=unlimited
CONF

# The database starts with its base entry (slapadd, offline); slaptest then
# checks the configuration and writes it as the slapd.d that slapd runs from.
printf 'dn: %s\nobjectClass: dcObject\nobjectClass: organization\ndc: brenvo\no: Brenvo tests\n' "$base" >"$dir/base.ldif"
if ! /usr/sbin/slapadd -f "$dir/slapd.conf" -l "$dir/base.ldif" >"$dir/slapadd.log" 2>&1; then
  echo "slapd: slapadd could not make the database" >&2
  cat "$dir/slapadd.log" >&2
  exit 1
fi
rm -rf "$dir/slapd.d"
mkdir -p "$dir/slapd.d"
if ! /usr/sbin/slaptest -f "$dir/slapd.conf" -F "$dir/slapd.d" >"$dir/slaptest.log" 2>&1; then
  echo "slapd: slaptest rejected the configuration" >&2
  cat "$dir/slaptest.log" >&2
  exit 1
fi

# A slapd that ends at once found a port taken between the draw and its bind:
# it is started again on others. One that runs is waited for until it
# answers (a loaded machine starts it slowly) or ends.
ok=0
for attempt in 1 2 3 4 5; do
  port=$(brenvo_free_port)
  tlsport=$(brenvo_free_port)
  while [ "$tlsport" = "$port" ]; do tlsport=$(brenvo_free_port); done
  uri="ldap://127.0.0.1:$port"
  tlsuri="ldaps://127.0.0.1:$tlsport"
  # -d keeps slapd in the foreground (no fork): its process id is known at
  # once and its messages go to a log.
  "$slapd" -F "$dir/slapd.d" -h "$uri/ $tlsuri/" -d 0 >"$dir/slapd.log" 2>&1 </dev/null &
  spid=$!
  disown "$spid" 2>/dev/null || true
  for _ in $(seq 1 1200); do
    if /usr/bin/ldapsearch -x -H "$uri" -D "$admin" -y "$dir/password" -b "" -s base >/dev/null 2>&1; then
      ok=1; break
    fi
    kill -0 "$spid" 2>/dev/null || break
    sleep 0.05
  done
  [ "$ok" -eq 1 ] && break
  kill -0 "$spid" 2>/dev/null && break  # running but not answering: no other port helps
done
if [ "$ok" -ne 1 ]; then
  echo "slapd did not start on $uri (attempt $attempt)" >&2
  cat "$dir/slapd.log" >&2
  kill "$spid" 2>/dev/null || true
  exit 1
fi
echo "$spid" >"$dir/slapd.pid"

{
  echo "export BRENVO_TEST_LDAP_URI=$uri"
  echo "export BRENVO_TEST_LDAP_TLS_URI=$tlsuri"
  echo "export BRENVO_TEST_LDAP_BASE_DN=$base"
  echo "export BRENVO_TEST_LDAP_ADMIN_DN=$admin"
  echo "export BRENVO_TEST_LDAP_PASSWORD_FILE=$dir/password"
  echo "export BRENVO_TEST_LDAP_CA_FILE=$dir/certs/ca.pem"
} >"$dir/env"
cat "$dir/env"
