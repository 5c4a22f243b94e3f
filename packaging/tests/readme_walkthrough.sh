#!/usr/bin/env bash
# Runs the commands of the README's quick start and demo walk-through, taken
# from the README itself, against the demo of scripts/run.sh on the programs
# of a build tree, and compares what they print with what the README shows:
# a command that no longer works as printed, or prints otherwise, fails here.
# Then, on the demo folder the walk-through leaves, a mistyped or missing
# database is refused by scripts/run.sh, and made anew when told to.
#
# The README's indented blocks: a block whose first line is a command holds
# commands; a block that follows it (after some prose) holds lines that its
# commands print, in order, with any others between them, "..." standing for
# any text within a line.
#
# The demo runs in a network namespace of its own when one can be made (its
# fixed ports then clash with nothing on the machine), else on the machine's
# loopback, whose demo ports must be free. Each command runs from a folder
# laid out as a checkout after scripts/run.sh (build/run: the build tree,
# run/: the program folder), with none of the demo's variables set, and is
# tried again until it succeeds (the demo may still be settling); the
# commands of a block that only look (no ring, set, reply, fault ...) are run
# again until the block prints what the README shows. A command printed with
# a trailing & runs in the background and must end with status 0; its
# block's lines are compared when it has ended.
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

# The README's blocks from "## Quick start" up to "## Concepts": each
# command block's commands and the lines shown for it.
is_command() {
  case "$1" in
    ./scripts/*|build/run/*|[A-Z_]*=*\ build/run/*|sqlite3\ *|cat\ *|xwd\ *) return 0 ;;
    *) return 1 ;;
  esac
}
block_commands=()
block_expected=()
mapfile -t readme < <(awk '/^## Quick start/{on=1} /^## Concepts/{on=0} on' "$src/README.md")
current=-1   # the block being read: its index, or -1 between blocks
last=-1      # the last command block
kind=
for line in "${readme[@]}"; do
  if [[ "$line" == "    "[^\ ]* ]]; then
    text=${line#    }
    if (( current < 0 )); then
      if is_command "$text"; then
        block_commands+=("")
        block_expected+=("")
        current=$(( ${#block_commands[@]} - 1 ))
        last=$current
        kind=command
      elif (( last >= 0 )); then
        current=$last
        kind=expected
      else
        continue
      fi
    fi
    if [ "$kind" = command ]; then
      block_commands[current]+="$text"$'\n'
    else
      block_expected[current]+="$text"$'\n'
    fi
  elif [ -n "$line" ]; then
    current=-1
  fi
done
commands=0
shown=0
for (( b = 0; b < ${#block_commands[@]}; b++ )); do
  commands=$(( commands + $(printf '%s' "${block_commands[b]}" | grep -c .) ))
  [ -n "${block_expected[b]}" ] && shown=$((shown + 1))
done
if (( commands < 10 || shown < 8 )); then
  echo "FAIL: only $commands commands and $shown blocks of what they print found in the README's walk-through" >&2
  exit 1
fi

# A line of the README as a shell pattern: "..." is any text, the rest is
# taken literally.
pattern_of() {
  local t=$1
  t=${t//\\/\\\\}
  t=${t//\*/\\*}
  t=${t//\?/\\?}
  t=${t//\[/\\[}
  printf '%s' "${t//.../*}"
}
# shows EXPECTED OUTPUT-FILE...: whether the files hold the expected lines in
# order; when not, prints the first expected line missing.
shows() {
  local -a want
  mapfile -t want < <(printf '%s' "$1")
  shift
  local i=0 line pattern
  while IFS= read -r line && (( i < ${#want[@]} )); do
    pattern=$(pattern_of "${want[i]}")
    # shellcheck disable=SC2053 # the pattern matches as a pattern
    [[ "$line" == $pattern ]] && i=$((i + 1))
  done < <(cat "$@" 2>/dev/null)
  if (( i < ${#want[@]} )); then
    printf '%s\n' "${want[i]}"
    return 1
  fi
}
# Whether a command only looks at the demo (and may be run again).
only_looks() {
  [[ " $1 " =~ \ (ring|set|reply|fault|phone|page|register|unregister|answer)\  ]] && return 1
  return 0
}

work=$(mktemp -d)
demo=0
stop_demo() {
  if [ "$demo" -gt 0 ] && kill -0 "$demo" 2>/dev/null; then
    kill -TERM "$demo" 2>/dev/null
    wait "$demo" 2>/dev/null
  fi
  demo=0
}
cleanup() {
  stop_demo
  rm -rf "$work"
}
trap cleanup EXIT
top=$work/top
mkdir -p "$top/build"
ln -s "$build" "$top/build/run"

unset CTISIM_SOCKET RECSIM_SOCKET VOICESIM_SOCKET CALSIM_SOCKET PAGINGSIM_SOCKET PRESENCESIM_SOCKET BRENVO_REGISTRY
unset BRENVO_DEMO_NEW_DATABASES
# start_demo LOG: scripts/run.sh on the test build with the program folder
# run/ of the checkout's stand-in; true once it is ready as the README says
# (the voice server's state with registered=1).
start_demo() {
  BRENVO_RUN_PREBUILT=1 BRENVO_RUN_BUILD=$build BRENVO_HOME=$top/run bash "$src/scripts/run.sh" > "$1" 2>&1 &
  demo=$!
  for _ in $(seq 1200); do
    grep -q 'registered=1' "$1" && return 0
    kill -0 "$demo" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}
if ! start_demo "$work/demo.out"; then
  echo "FAIL: the demo did not get ready; its output:" >&2
  cat "$work/demo.out" >&2
  exit 1
fi

# Runs one command line as a user types it, from the checkout's top.
run_line() { (cd "$top" && env -u BRENVO_HOME bash -c "$1"); }
# Runs a command until it succeeds (a minute at most).
run_until_ok() {
  local command=$1 out=$2
  for _ in $(seq 120); do
    run_line "$command" > "$out" 2>&1 && return 0
    sleep 0.5
  done
  fail "\"$command\" failed: $(head -c 600 "$out")"
  return 1
}

background=()   # pid:block of each background command
deferred=()     # blocks compared once their background commands have ended
outputs=()      # each block's output files
for (( b = 0; b < ${#block_commands[@]}; b++ )); do
  mapfile -t lines < <(printf '%s' "${block_commands[b]}")
  # A reply answers a message that the phone has got: the block waits until
  # the library holds the message the reply names.
  if [[ "${block_commands[b]}" =~ pagingsim\ reply\ ref=([A-Z0-9]+) ]]; then
    ref=${BASH_REMATCH[1]}
    for _ in $(seq 240); do
      run_line "PAGINGSIM_SOCKET=run/pagingsim.sock build/run/tools/pagingsim/pagingsim state" 2>/dev/null |
        grep -q "^message ref=$ref " && break
      sleep 0.25
    done
  fi
  files=()
  looks=()
  later=0
  for command in "${lines[@]}"; do
    case "$command" in
      ./scripts/run.sh)
        # The demo itself, started above: what it printed.
        files+=("$work/demo.out")
        continue ;;
      ./scripts/test.sh) continue ;;
      ./scripts/run-console.sh|xwd\ *) echo "skipped (needs the console and a display): $command"; continue ;;
    esac
    n=${#files[@]}
    out=$work/block-$b-$n.out
    files+=("$out")
    if [[ "$command" == *'&' ]]; then
      (cd "$top" && env -u BRENVO_HOME bash -c "${command%&}") > "$out" 2>&1 &
      background+=("$!:$b:$command")
      later=1
      continue
    fi
    run_until_ok "$command" "$out" || continue
    only_looks "$command" && looks+=("$n:$command")
  done
  outputs[b]="${files[*]}"
  [ -n "${block_expected[b]}" ] || continue
  if (( ${#files[@]} == 0 )); then
    fail "the README shows what $(printf '%s' "${block_commands[b]}" | head -c 200) prints, which this test does not run"
    continue
  fi
  if (( later )); then
    deferred+=("$b")
    continue
  fi
  missing=$(shows "${block_expected[b]}" "${files[@]}")
  try=0
  while [ -n "$missing" ] && (( ${#looks[@]} > 0 && try++ < 120 )); do
    sleep 0.5
    for entry in "${looks[@]}"; do
      run_line "${entry#*:}" > "${files[${entry%%:*}]}" 2>&1
    done
    missing=$(shows "${block_expected[b]}" "${files[@]}")
  done
  [ -z "$missing" ] ||
    fail "the commands $(printf '%s' "${block_commands[b]}" | head -c 300) do not print the README's \"$missing\"; they printed: $(cat "${files[@]}" | head -c 1500)"
done
for entry in "${background[@]}"; do
  pid=${entry%%:*}
  rest=${entry#*:}
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "\"${rest#*:}\" ended with status $status"
done
for b in "${deferred[@]}"; do
  read -r -a files <<< "${outputs[b]}"
  missing=$(shows "${block_expected[b]}" "${files[@]}") ||
    fail "the commands $(printf '%s' "${block_commands[b]}" | head -c 300) do not print the README's \"$missing\"; they printed: $(cat "${files[@]}" | head -c 1500)"
done

stop_demo_status() {
  kill -TERM "$demo"
  local status=0
  wait "$demo" || status=$?
  demo=0
  [ "$status" -eq 0 ] || { fail "scripts/run.sh ended with status $status after SIGTERM"; tail -20 "$1" >&2; }
}
stop_demo_status "$work/demo.out"

# The folder is set up now: a database the registry names and that is
# missing is refused (one line, exit status 78) and not made, whether its
# path is mistyped or its file gone.
registry() { BRENVO_REGISTRY=$top/run/registry.reg "$build/tools/registry/brenvo-registry" "$@"; }
configuration='\Software\Quarn Solutions\Brenvo\Configuration Database'
run_again() {
  (cd "$top" && BRENVO_RUN_PREBUILT=1 BRENVO_RUN_BUILD=$build BRENVO_HOME=$top/run bash "$src/scripts/run.sh") > "$1" 2>&1
}
registry set "$configuration" Database confg.db
status=0
run_again "$work/mistyped.out" || status=$?
[ "$status" -eq 78 ] || fail "scripts/run.sh on a mistyped configuration database ended with $status, not 78"
grep -q "^demo setup: cannot start: the configuration database \"$top/run/confg.db\" does not exist" \
  "$work/mistyped.out" || fail "no refusal of the mistyped database: $(head -c 800 "$work/mistyped.out")"
[ ! -e "$top/run/confg.db" ] || fail "scripts/run.sh made the mistyped database confg.db"
registry set "$configuration" Database config.db
mv "$top/run/logging.db" "$work/logging.db"
status=0
run_again "$work/lost.out" || status=$?
[ "$status" -eq 78 ] || fail "scripts/run.sh without its logging database ended with $status, not 78"
grep -q "^demo setup: cannot start: the logging database \"$top/run/logging.db\" does not exist" "$work/lost.out" ||
  fail "no refusal of the missing logging database: $(head -c 800 "$work/lost.out")"
[ ! -e "$top/run/logging.db" ] || fail "scripts/run.sh made the missing logging database anew"
# Told to, it makes the missing one new and the demo starts.
if BRENVO_DEMO_NEW_DATABASES=1 start_demo "$work/anew.out"; then
  [ -s "$top/run/logging.db" ] || fail "BRENVO_DEMO_NEW_DATABASES=1 did not make the logging database"
  stop_demo_status "$work/anew.out"
else
  fail "with BRENVO_DEMO_NEW_DATABASES=1 the demo did not start: $(head -c 800 "$work/anew.out")"
fi

[ "$failures" -eq 0 ] && echo "the README's $commands walk-through commands ran as printed and printed the $shown blocks it shows"
exit $((failures > 0))
