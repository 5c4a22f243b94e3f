#!/usr/bin/env bash
# Runs the commands of the README's quick start and demo walk-through, taken
# from the README itself, against the demo of scripts/run.sh on the programs
# of a build tree: a command that no longer works as printed fails here.
#
# The demo runs in a network namespace of its own when one can be made (its
# fixed ports then clash with nothing on the machine), else on the machine's
# loopback, whose demo ports must be free. Each command runs from a folder
# laid out as a checkout after scripts/run.sh (build/run: the build tree,
# run/: the program folder), with none of the demo's variables set, and is
# tried again until it succeeds (the demo may still be settling); a command
# printed with a trailing & runs in the background and must end with status 0.
# Arguments: the source tree, the build tree.
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

if [ -z "${BRENVO_WALKTHROUGH_NAMESPACE:-}" ] && unshare -rn true 2>/dev/null; then
  exec unshare -rn env BRENVO_WALKTHROUGH_NAMESPACE=1 bash "$0" "$@"
fi
if [ -n "${BRENVO_WALKTHROUGH_NAMESPACE:-}" ]; then
  ip link set lo up || { echo "FAIL: the namespace's loopback cannot be brought up" >&2; exit 1; }
else
  for port in 11859 11868 6666 6667 6668 6669; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "FAIL: port $port is taken (another demo on this machine?) and no network namespace can be made" >&2
      exit 1
    fi
  done
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The indented command lines from "## Quick start" up to "## Concepts".
# Lines that show output, not commands, start otherwise and are left alone;
# the demo itself is started below, and the console (with its screenshot)
# needs a display and a build of its own: those are named as skipped.
mapfile -t lines < <(awk '/^## Quick start/{on=1} /^## Concepts/{on=0} on && /^    [^ ]/' "$src/README.md" | sed 's/^    //')
commands=()
for line in "${lines[@]}"; do
  case "$line" in
    ./scripts/run.sh) ;;
    ./scripts/run-console.sh|xwd\ *) echo "skipped (needs the console and a display): $line" ;;
    build/run/*|[A-Z_]*=*\ build/run/*|sqlite3\ *|cat\ *) commands+=("$line") ;;
    *) ;;
  esac
done
if [ "${#commands[@]}" -lt 10 ]; then
  echo "FAIL: only ${#commands[@]} commands found in the README's walk-through" >&2
  exit 1
fi

work=$(mktemp -d)
demo=0
cleanup() {
  if [ "$demo" -gt 0 ] && kill -0 "$demo" 2>/dev/null; then
    kill -TERM "$demo" 2>/dev/null
    wait "$demo" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
top=$work/top
mkdir -p "$top/build"
ln -s "$build" "$top/build/run"

unset CTISIM_SOCKET RECSIM_SOCKET VOICESIM_SOCKET CALSIM_SOCKET PAGINGSIM_SOCKET PRESENCESIM_SOCKET BRENVO_REGISTRY
BRENVO_RUN_PREBUILT=1 BRENVO_RUN_BUILD=$build BRENVO_HOME=$top/run bash "$src/scripts/run.sh" > "$work/demo.out" 2>&1 &
demo=$!
# Ready as the README says: the voice server's state with registered=1.
ready=0
for _ in $(seq 1200); do
  grep -q 'registered=1' "$work/demo.out" && { ready=1; break; }
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.25
done
if [ "$ready" -eq 0 ]; then
  echo "FAIL: the demo did not get ready; its output:" >&2
  cat "$work/demo.out" >&2
  exit 1
fi
grep -q '^obrantis: listening on the service port 127.0.0.1:11859' "$work/demo.out" ||
  fail "the demo's server did not print the listening line the README names"

# Runs one command line as a user types it, from the checkout's top.
run_line() { (cd "$top" && env -u BRENVO_HOME bash -c "$1"); }

background=()
index=0
for command in "${commands[@]}"; do
  index=$((index + 1))
  out=$work/command-$index.out
  if [[ "$command" == *'&' ]]; then
    (cd "$top" && env -u BRENVO_HOME bash -c "${command%&}") > "$out" 2>&1 &
    background+=("$!:$index:$command")
    continue
  fi
  # A reply answers a message that the phone has got: wait until the
  # library holds the message the reply names.
  if [[ "$command" =~ pagingsim\ reply\ ref=([A-Z0-9]+) ]]; then
    ref=${BASH_REMATCH[1]}
    for _ in $(seq 240); do
      run_line "PAGINGSIM_SOCKET=run/pagingsim.sock build/run/tools/pagingsim/pagingsim state" 2>/dev/null |
        grep -q "^message ref=$ref " && break
      sleep 0.25
    done
  fi
  ok=0
  for _ in $(seq 120); do
    if run_line "$command" > "$out" 2>&1; then ok=1; break; fi
    sleep 0.5
  done
  [ "$ok" -eq 1 ] || fail "\"$command\" failed: $(head -c 600 "$out")"
done
for entry in "${background[@]}"; do
  pid=${entry%%:*}
  rest=${entry#*:}
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "\"${rest#*:}\" ended with status $status: $(head -c 600 "$work/command-${rest%%:*}.out")"
done
# What the walk-through says the page prints.
grep -qs '^page invoke=2 result=ok reference=T00000001' "$work"/command-*.out ||
  fail "no page confirmation with the reference the README names"

# What it says the supervisor's fetch through the administration library prints.
if ! grep -qsx 'Login: [13]' "$work"/command-*.out || ! grep -qsx 'LastError: 0' "$work"/command-*.out; then
  fail "the supervisor's fetch through izzarde-frontend did not succeed: $(cat $(grep -l '^Login: ' "$work"/command-*.out) 2>&1 | head -c 800)"
fi

kill -TERM "$demo"
status=0
wait "$demo" || status=$?
demo=0
[ "$status" -eq 0 ] || { fail "scripts/run.sh ended with status $status after SIGTERM"; tail -20 "$work/demo.out" >&2; }
[ "$failures" -eq 0 ] && echo "the README's ${#commands[@]} walk-through commands ran as printed"
exit $((failures > 0))
