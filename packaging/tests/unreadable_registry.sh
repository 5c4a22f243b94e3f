#!/usr/bin/env bash
# Every program refuses to start on a registry file it cannot read: one line
# on standard error, "<program>: cannot start: the registry file cannot be
# read: <why>", exit status 78, and nothing written (the file stays as it
# was, the program folder stays empty).
# Arguments: obrantis ulmetra cremula izzarde-frontend libizzarde.so
set -uo pipefail
declare -A program=([obrantis]=$1 [ulmetra]=$2 [cremula]=$3 [izzarde-frontend]=$4)
library=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export QT_QPA_PLATFORM=offscreen

# name | how the registry file is made | what its line names
cases=(
  "garbage line|printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\Software]\n\nname=value\n' > \"\$reg\"|:4: unexpected text"
  "unclosed key|printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\Software\n' > \"\$reg\"|:2: "
  "a folder, not a file|mkdir \"\$reg\"|cannot read registry file"
)
for name in obrantis ulmetra cremula izzarde-frontend; do
  for c in "${cases[@]}"; do
    IFS='|' read -r label make expect <<< "$c"
    case_dir=$work/$name-${label// /_}
    mkdir -p "$case_dir/home"
    reg=$case_dir/registry.reg
    eval "$make"
    before=$( [ -f "$reg" ] && sha256sum < "$reg")
    args=()
    [ "$name" = izzarde-frontend ] && args=("$library" register)
    status=0
    (cd "$case_dir/home" && BRENVO_HOME="$case_dir/home" BRENVO_REGISTRY="$reg" \
      timeout 60 "${program[$name]}" "${args[@]}" > "$case_dir/out" 2> "$case_dir/err") || status=$?
    where="$name, $label"
    [ "$status" -eq 78 ] || fail "$where: exit status $status, expected 78 (stderr: $(head -c 400 "$case_dir/err"))"
    lines=$(wc -l < "$case_dir/err")
    [ "$lines" -eq 1 ] || fail "$where: $lines lines on standard error, expected one: $(cat "$case_dir/err")"
    line=$(head -1 "$case_dir/err")
    prefix="$name: cannot start: the registry file cannot be read: "
    [[ "$line" == "$prefix"*"$reg"* ]] || fail "$where: the line is \"$line\""
    [[ "$line" == *"$expect"* ]] || fail "$where: the line does not say \"$expect\": \"$line\""
    [ -s "$case_dir/out" ] && fail "$where: standard output is not empty: $(cat "$case_dir/out")"
    after=$( [ -f "$reg" ] && sha256sum < "$reg")
    [ "$before" = "$after" ] || fail "$where: the registry file changed"
    [ -z "$(ls -A "$case_dir/home")" ] || fail "$where: the program folder got $(ls -A "$case_dir/home")"
  done
done
[ "$failures" -eq 0 ] && echo "every program refused each unreadable registry file alike"
exit $((failures > 0))
