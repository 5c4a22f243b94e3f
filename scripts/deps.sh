#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# This is the one list of the project's packages: add new ones here only.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql tdsodbc sqlite3
  postgresql postgresql-contrib
  libsystemd-dev
  libicu-dev
  qt6-base-dev qt6-multimedia-dev libxkbcommon-dev libx11-dev fonts-dejavu-core
  xvfb x11-apps x11-utils netpbm xdotool
  libcurl4-openssl-dev libssl-dev openssl libpugixml-dev libsqlite3-dev
  libldap-dev slapd ldap-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Packaged daemons (slapd, postgresql) must not start: the tests run their
  # own servers on loopback. A policy-rc.d that denies every start is put in
  # place for the install when none is there, and removed afterwards.
  policy=/usr/sbin/policy-rc.d
  ownpolicy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    ownpolicy=1
  fi
  status=0
  { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null; } || status=$?
  if [ "$ownpolicy" -eq 1 ]; then $SUDO rm -f "$policy"; fi
  exit $status
fi
