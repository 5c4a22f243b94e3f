#!/usr/bin/env bash
# Makes the certificates soapsimd serves with, into the folder given:
#   ca.pem/ca.key        a certificate authority
#   server.pem/.key      signed by it, for localhost and 127.0.0.1
#   otherhost.pem/.key   signed by it, for another host name only
#   otherca.pem          a second authority that signed none of them
# Nothing here is committed: tests and the run script make fresh ones.
set -euo pipefail
dir=${1:?usage: make-certs.sh FOLDER}
mkdir -p "$dir"
cd "$dir"
q() { openssl "$@" >/dev/null 2>&1; }
q req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=soapsim test CA"
q req -x509 -newkey rsa:2048 -nodes -keyout otherca.key -out otherca.pem -days 2 -subj "/CN=soapsim other CA"
leaf() {
  local name=$1 san=$2
  q req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$name"
  printf 'subjectAltName=%s\n' "$san" >"$name.ext"
  q x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$name.pem" -days 2 -extfile "$name.ext"
  rm -f "$name.csr" "$name.ext"
}
leaf server "DNS:localhost,IP:127.0.0.1"
leaf otherhost "DNS:other.example"
chmod 600 ./*.key
