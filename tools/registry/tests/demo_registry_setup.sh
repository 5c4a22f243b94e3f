#!/usr/bin/env bash
# The demo's registry set-up (scripts/demo-registry.sh server and console)
# in both orders on fresh folders, read back by key; values already there are
# kept; the registry tool's errors.
# Arguments: the source tree, the brenvo-registry program.
set -uo pipefail
src=$1
tool=$2
export BRENVO_REGISTRY_TOOL=$tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
base='\Software\Quarn Solutions\Brenvo'
# expect FOLDER KEY NAME VALUE: the value read back by key.
expect() {
  local got
  got=$(BRENVO_REGISTRY="$1/registry.reg" "$tool" get "$base\\$2" "$3" 2>&1) || true
  [ "$got" = "$4" ] || fail "$1: [$2] \"$3\" is \"$got\", expected \"$4\""
}
setup() { BRENVO_HOME=$1 BRENVO_REGISTRY="$1/registry.reg" bash "$src/scripts/demo-registry.sh" "$2" ||
  fail "demo-registry.sh $2 in $1 failed"; }
# The scrambled form of a password, as the tool stores it.
scrambled() { printf '%s' "$1" | "$tool" --file "$work/scramble.reg" set --scrambled '\S' P &&
  "$tool" --file "$work/scramble.reg" get '\S' P; }

check_demo() {
  local home=$1
  expect "$home" 'Defaults' 'Server Name' '127.0.0.1'
  expect "$home" 'Defaults' 'Server Port No.' 11868
  expect "$home" 'Server\Calendar Settings' 'Server Name' '127.0.0.1'
  expect "$home" 'Server\Calendar Settings' 'Server Port No.' 6668
  expect "$home" 'Server\Call Recording' 'Server Port No.' 6666
  expect "$home" 'Defaults' 'Voice Server Port No.' 6667
  expect "$home" 'Server\Defaults' 'Automatic Server Start' 'YES'
  expect "$home" 'Server\Defaults' 'Database Updates' 'YES'
  expect "$home" 'Server\Runtime Logging' 'Presence Management Level' $((0x0703f45a))
  check_password "$home"
}
# The CT user's password: the device file's, scrambled in the registry.
check_password() {
  local home=$1 password
  expect "$home" 'Defaults' 'CT User Name' 'DEMOCTS'
  password=$(sed -n 's/^user name=DEMOCTS password=\(.*\)$/\1/p' "$home/devices.txt")
  [ ${#password} -eq 16 ] || fail "$home: the device file's password \"$password\" is not 16 letters"
  expect "$home" 'Defaults' 'CT User Password' "$(scrambled "$password")"
  [ "$(stat -c %a "$home/registry.reg")" = 600 ] || fail "$home: the registry file is readable by others"
  # The demo agents' password: 12 letters, for this user only.
  grep -qxE '[A-Za-z]{12}' "$home/demo-agents.txt" || fail "$home: demo-agents.txt holds no 12-letter password"
  [ "$(stat -c %a "$home/demo-agents.txt")" = 600 ] || fail "$home: demo-agents.txt is readable by others"
}

# Server first, then console; and the other way round.
setup "$work/a" server
setup "$work/a" console
check_demo "$work/a"
setup "$work/b" console
setup "$work/b" server
check_demo "$work/b"

# A second run changes nothing: the same password, the same values.
before=$(cat "$work/a/registry.reg" "$work/a/devices.txt" "$work/a/demo-agents.txt")
setup "$work/a" server
setup "$work/a" console
[ "$before" = "$(cat "$work/a/registry.reg" "$work/a/devices.txt" "$work/a/demo-agents.txt")" ] ||
  fail "a second run changed the registry or a password"

# Values an administrator set are kept (--keep), each under its own key.
mkdir -p "$work/c"
export BRENVO_REGISTRY="$work/c/registry.reg"
"$tool" set "$base\\Server\\Calendar Settings" 'Server Name' 'calendar.example' || fail "set"
"$tool" set --dword 7000 "$base\\Server\\Calendar Settings" 'Server Port No.' || fail "set --dword"
unset BRENVO_REGISTRY
setup "$work/c" server
setup "$work/c" console
expect "$work/c" 'Server\Calendar Settings' 'Server Name' 'calendar.example'
expect "$work/c" 'Server\Calendar Settings' 'Server Port No.' 7000
expect "$work/c" 'Defaults' 'Server Name' '127.0.0.1'
# A lost device file draws a new password, written over the old one.
old=$(BRENVO_REGISTRY="$work/c/registry.reg" "$tool" get "$base\\Defaults" 'CT User Password')
rm "$work/c/devices.txt"
setup "$work/c" server
check_password "$work/c"
[ "$old" != "$(BRENVO_REGISTRY="$work/c/registry.reg" "$tool" get "$base\\Defaults" 'CT User Password')" ] ||
  fail "a new device file kept the old password"

# The tool by itself: --keep, types, exit status and errors.
export BRENVO_REGISTRY="$work/tool.reg"
k='\Software\T'
"$tool" set "$k" Name first && "$tool" set --keep "$k" Name second || fail "set --keep"
[ "$("$tool" get "$k" Name)" = first ] || fail "--keep replaced a value"
"$tool" set "$k" Name second && [ "$("$tool" get "HKEY_LOCAL_MACHINE$k" Name)" = second ] || fail "set replaced nothing"
"$tool" set --dword 0xffffffff "$k" Big && [ "$("$tool" get "$k" Big)" = 4294967295 ] || fail "dword 0xffffffff"
grep -qx '"Big"=dword:ffffffff' "$BRENVO_REGISTRY" || fail "the DWORD is not stored as a DWORD"
printf 'pa"ss\\\n' | "$tool" set --scrambled "$k" Secret && [ "$("$tool" get "$k" Secret)" = "$(scrambled 'pa"ss\')" ] ||
  fail "--scrambled"
grep -q 'pa"ss' "$BRENVO_REGISTRY" && fail "the scrambled password stands in the file in the clear"
"$tool" mkkey "$k\\Empty" && "$tool" has "$k\\Empty" || fail "mkkey"
# status: the exit status a command should give; its message on stderr.
status() {
  local want=$1 err rc=0
  shift
  err=$("$tool" "$@" 2>&1 >/dev/null) || rc=$?
  [ "$rc" -eq "$want" ] || fail "brenvo-registry $*: exit $rc, expected $want"
  if [ "$want" -eq 2 ] && [ -z "$err" ]; then fail "brenvo-registry $*: no message"; fi
}
status 1 get "$k" Missing
status 1 has "$k" Missing
status 1 has '\Software\Nowhere'
status 1 get '\Software\Nowhere' Name
status 0 has "$k" Name
status 2 frobnicate "$k" Name
status 2 get "$k"
status 2 set "$k" Name
status 2 set --dword 12 "$k" Name 13
status 2 set --dword -1 "$k" Name
status 2 set --dword 4294967296 "$k" Name
status 2 set --dword ten "$k" Name
status 2 get --keep "$k" Name
status 2 set "$k" "" x --nosuchoption
status 2 get 'bad\\path' Name
status 2 --file
# apply: the set and mkkey commands of standard input (words separated by
# tabs) written in one go; a wrong line fails the whole and writes nothing.
T=$'\t'
printf 'set%s--keep%s%s%sName%sthird\nset%s--dword%s7%s%s\\Sub%sSeven\nset%s%s%sSpaced%sa b  c\nmkkey%s%s\\Made\n' \
  "$T" "$T" "$k" "$T" "$T" "$T" "$T" "$T" "$k" "$T" "$T" "$k" "$T" "$T" "$T" "$k" | "$tool" apply || fail "apply"
[ "$("$tool" get "$k" Name)" = second ] || fail "apply: --keep replaced a value"
[ "$("$tool" get "$k\\Sub" Seven)" = 7 ] || fail "apply: the DWORD under a new key"
[ "$("$tool" get "$k" Spaced)" = 'a b  c' ] || fail "apply: a value with spaces"
"$tool" has "$k\\Made" || fail "apply: mkkey"
cp "$BRENVO_REGISTRY" "$work/before-apply.reg"
# applies WANT LINES: "apply" fed LINES ends with WANT, a message on stderr
# when it fails, and then the file unchanged.
applies() {
  local want=$1 err rc=0
  err=$(printf '%s\n' "$2" | "$tool" apply 2>&1 >/dev/null) || rc=$?
  [ "$rc" -eq "$want" ] || fail "apply of \"$2\": exit $rc, expected $want"
  if [ "$want" -ne 0 ]; then
    [ -n "$err" ] || fail "apply of \"$2\": no message"
    cmp -s "$BRENVO_REGISTRY" "$work/before-apply.reg" || fail "apply of \"$2\" changed the file"
  fi
}
applies 0 ""
applies 2 "set${T}${k}${T}Name${T}fourth"$'\n'"set${T}--dword${T}ten${T}${k}${T}Name"
applies 2 "set${T}${k}${T}Name"
applies 2 "get${T}${k}${T}Name"
applies 2 "set${T}--scrambled${T}${k}${T}Secret"
applies 2 "set${T}--file${T}$work/other.reg${T}${k}${T}Name${T}x"
applies 2 "apply"
status 2 apply "$k"
status 2 apply --keep
[ "$("$tool" get "$k" Name)" = second ] || fail "a failed apply wrote its first line"

# A file that does not parse is reported and never overwritten.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\T\n' > "$work/broken.reg"
cp "$work/broken.reg" "$work/broken.orig"
status 2 --file "$work/broken.reg" set "$k" Name x
status 2 --file "$work/broken.reg" get "$k" Name
cmp -s "$work/broken.reg" "$work/broken.orig" || fail "a malformed file was overwritten"
# A registry file that cannot be written.
mkdir -p "$work/ro" && chmod 500 "$work/ro"
if [ "$(id -u)" -ne 0 ]; then status 2 --file "$work/ro/registry.reg" set "$k" Name x; fi
chmod 700 "$work/ro"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "demo registry set-up: all checks passed"
