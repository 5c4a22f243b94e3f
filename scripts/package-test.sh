#!/usr/bin/env bash
# Installs a built brenvo package, runs the server as its unit says, and
# removes and purges the package again, all in a throw-away copy of this
# machine's root: an overlay over / whose changes live in a temporary folder,
# in mount, network and process namespaces of its own, so that the machine
# itself, its users and its ports are untouched.
#
#   scripts/package-test.sh build/release/brenvo_<version>_amd64.deb
#
# The package comes from cpack in a build tree (docs/deploying.md). Needs root
# (or the right to make namespaces and mount an overlay), and the package's
# dependencies installed on this machine (scripts/deps.sh installs them).
#
# There is no systemd inside: the script plays the service manager's part for
# the server's unit. It reads User, Group, WorkingDirectory, Environment,
# UMask, ExecStart and KillSignal from the installed unit, starts ExecStart so,
# receives the notifications (READY=1, STATUS=...) on a socket of its own, as
# systemctl status would show them, and stops the server with the unit's
# signal within TimeoutStopSec. What a real systemd adds is not covered: the
# unit's sandbox (ProtectSystem, PrivateTmp, StateDirectory ...), the restart
# policy, enablement at boot, and the prerm's stop of a running unit.
# The last line is "package test: passed" or the first step that failed.
set -euo pipefail

fail() { echo "package test: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = --inside ]; then
  deb=$2
  root=$3
  # --- the throw-away root: / as the lower layer, changes in a tmpfs
  mount -t tmpfs tmpfs "$root"
  mkdir -p "$root/upper" "$root/work" "$root/merged"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$root/upper,workdir=$root/work" "$root/merged" ||
    fail "the overlay over / cannot be mounted"
  m=$root/merged
  mount -t proc proc "$m/proc"
  mount --rbind /dev "$m/dev"
  mount -t tmpfs tmpfs "$m/tmp"
  mount -t tmpfs tmpfs "$m/run"
  cp "$deb" "$m/tmp/brenvo.deb"
  cp "$0" "$m/tmp/package-test.sh"
  ip link set lo up 2>/dev/null || true
  exec chroot "$m" /bin/bash /tmp/package-test.sh --steps /tmp/brenvo.deb
fi

if [ "${1:-}" = --steps ]; then
  deb=$2
  unit=/usr/lib/systemd/system/obrantis.service
  # A fresh machine: what this one holds of an earlier installation is set
  # aside in the throw-away root only.
  rm -rf /etc/brenvo /var/lib/brenvo
  echo "== install"
  dpkg -i "$deb" > /tmp/dpkg-install.log 2>&1 || { cat /tmp/dpkg-install.log >&2; fail "dpkg -i"; }
  getent passwd brenvo > /dev/null || fail "the postinst made no user brenvo"
  uid=$(id -u brenvo)
  [ "$uid" -lt 1000 ] || fail "brenvo is no system user (uid $uid)"
  [ "$(getent passwd brenvo | cut -d: -f6)" = /var/lib/brenvo ] || fail "brenvo's home is not /var/lib/brenvo"
  for want in "/etc/brenvo 750" "/var/lib/brenvo 700" "/var/lib/brenvo/Log 700" "/etc/brenvo/registry.reg 600"; do
    set -- $want
    [ -e "$1" ] || fail "$1 is missing"
    [ "$(stat -c '%a %U:%G' "$1")" = "$2 brenvo:brenvo" ] || fail "$1 is $(stat -c '%a %U:%G' "$1"), not $2 brenvo:brenvo"
  done
  for unitfile in obrantis ulmetra; do
    [ -f "/usr/lib/systemd/system/$unitfile.service" ] || fail "no unit $unitfile.service"
    grep -qx "ExecStart=/usr/bin/$unitfile" "/usr/lib/systemd/system/$unitfile.service" ||
      fail "$unitfile.service does not start /usr/bin/$unitfile"
    [ -x "/usr/bin/$unitfile" ] || fail "/usr/bin/$unitfile is not installed"
  done
  if command -v systemd-analyze > /dev/null; then
    systemd-analyze verify "$unit" /usr/lib/systemd/system/ulmetra.service > /tmp/verify.log 2>&1 ||
      { cat /tmp/verify.log >&2; fail "systemd-analyze verify"; }
  fi
  echo "   user brenvo ($uid), /etc/brenvo, /var/lib/brenvo and the units are in place"

  echo "== start as the unit says"
  value() { sed -n "s/^$1=//p" "$unit" | tail -1; }
  user=$(value User) group=$(value Group) dir=$(value WorkingDirectory) mask=$(value UMask)
  exec_start=$(value ExecStart) signal=$(value KillSignal) stop_timeout=$(value TimeoutStopSec)
  envs=()
  while IFS= read -r e; do envs+=("$e"); done < <(sed -n 's/^Environment=//p' "$unit")
  notify=/tmp/notify.sock
  notes=/tmp/notify.log
  python3 - "$notify" "$notes" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
import os
os.chmod(sys.argv[1], 0o777)
with open(sys.argv[2], "a", buffering=1) as out:
    while True:
        data = s.recv(65536).decode("utf-8", "replace")
        for line in data.split("\n"):
            if line:
                out.write(line + "\n")
PY
  listener=$!
  for _ in $(seq 100); do [ -S "$notify" ] && break; sleep 0.05; done
  (
    cd "$dir"
    umask "$mask"
    exec setpriv --reuid="$user" --regid="$group" --init-groups \
      env -i PATH=/usr/bin:/bin "${envs[@]}" NOTIFY_SOCKET="$notify" "$exec_start"
  ) > /tmp/obrantis.out 2>&1 &
  server=$!
  ready=
  for _ in $(seq 1200); do
    grep -qx 'READY=1' "$notes" 2> /dev/null && { ready=1; break; }
    kill -0 "$server" 2> /dev/null || break
    sleep 0.1
  done
  [ -n "$ready" ] || { cat /tmp/obrantis.out >&2; fail "the server sent no READY=1"; }
  echo "== status"
  [ "$(ps -o user= -p "$server")" = "$user" ] || fail "the server does not run as $user"
  sed -n 's/^STATUS=/   status: /p' "$notes"
  grep -q '^STATUS=' "$notes" || fail "the server sent no STATUS line"
  [ -f /var/lib/brenvo/config.db ] || fail "the server made no configuration database in its program folder"
  [ "$(stat -c '%U %a' /var/lib/brenvo/config.db)" = "$user 600" ] ||
    fail "config.db is $(stat -c '%U %a' /var/lib/brenvo/config.db)"

  echo "== stop with $signal"
  kill -s "${signal#SIG}" "$server"
  stopped=
  for _ in $(seq $((${stop_timeout:-90} * 10))); do
    kill -0 "$server" 2> /dev/null || { stopped=1; break; }
    sleep 0.1
  done
  [ -n "$stopped" ] || fail "the server did not stop within ${stop_timeout}s"
  status=0
  wait "$server" || status=$?
  [ "$status" -eq 0 ] || { cat /tmp/obrantis.out >&2; fail "the server ended with status $status"; }
  kill "$listener" 2> /dev/null || true

  echo "== remove"
  dpkg -r brenvo > /tmp/dpkg-remove.log 2>&1 || { cat /tmp/dpkg-remove.log >&2; fail "dpkg -r"; }
  [ ! -e /usr/bin/obrantis ] && [ ! -e "$unit" ] || fail "the removal left the programs or the unit"
  [ -f /etc/brenvo/registry.reg ] && [ -f /var/lib/brenvo/config.db ] ||
    fail "the removal deleted the registry or the databases"
  echo "   programs gone; registry file and databases kept"
  echo "== purge"
  dpkg -P brenvo > /tmp/dpkg-purge.log 2>&1 || { cat /tmp/dpkg-purge.log >&2; fail "dpkg -P"; }
  [ ! -e /etc/brenvo ] && [ ! -e /var/lib/brenvo ] || fail "the purge left /etc/brenvo or /var/lib/brenvo"
  getent passwd brenvo > /dev/null || fail "the purge removed the system user"
  echo "   /etc/brenvo and /var/lib/brenvo deleted; the system user stays"
  echo "== install over a registry file written as root"
  install -d -m 0755 /etc/brenvo
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"Server Name"="kept"\n' \
    > /etc/brenvo/registry.reg
  dpkg -i "$deb" > /tmp/dpkg-reinstall.log 2>&1 || { cat /tmp/dpkg-reinstall.log >&2; fail "dpkg -i again"; }
  [ "$(stat -c '%a %U:%G' /etc/brenvo/registry.reg)" = "600 brenvo:brenvo" ] ||
    fail "the registry file written as root is $(stat -c '%a %U:%G' /etc/brenvo/registry.reg) after the install"
  grep -q '"Server Name"="kept"' /etc/brenvo/registry.reg || fail "the install replaced an existing registry file"
  dpkg -P brenvo > /dev/null 2>&1 || fail "dpkg -P after the second install"
  echo "   kept, and given to the service's user"
  echo "package test: passed"
  exit 0
fi

deb=$(realpath "${1:?usage: scripts/package-test.sh PACKAGE.deb}")
[ -f "$deb" ] || fail "no package $deb"
self=$(realpath "$0")
root=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-package-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir "$root/mnt"
# The mounts end with the namespace; the temporary folder is left empty.
unshare --mount --net --pid --fork --propagation private bash "$self" --inside "$deb" "$root/mnt"
