#!/usr/bin/env bash
# Installs the build tree into a staging folder (DESTDIR) under the prefix
# /usr, stripped as docs/deploying.md installs it, and checks the layout:
# programs and libraries without debug information, the libraries the
# server loads, the unit with its ExecStart under the prefix, the example
# registry (readable by the installed registry tool) and the README with the
# pages it links.
# Argument: the build tree.
set -uo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip > "$stage.log" 2>&1; then
  cat "$stage.log" >&2
  rm -f "$stage.log"
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
rm -f "$stage.log"
root=$stage/usr

for program in obrantis ulmetra brenvo-registry ctisimd ctisim recsimd recsim voicesimd voicesim calsimd calsim \
               soapsimd soapsim ldapsimd ldapsim pagingsim presencesim clientsim cremula izzarde-frontend; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is missing or not executable"
done
for library in libkttapi2x.so libkttapi14.so libXMLMessageService.so libPSCMProvider.so libizzarde.so; do
  [ -f "$root/lib/brenvo/$library" ] || fail "lib/brenvo/$library is missing"
done
# Stripped: no debug sections, where the build tree's program has them.
debug_sections() { readelf -S --wide "$1" 2>/dev/null | grep -c ' \.debug_'; }
if (( $(debug_sections "$build/Server/obrantis") == 0 )); then
  fail "the build tree's obrantis has no debug information to strip"
fi
for file in "$root/bin/obrantis" "$root/bin/cremula" "$root/lib/brenvo/libizzarde.so"; do
  [ -f "$file" ] && (( $(debug_sections "$file") > 0 )) && fail "${file#"$root"/} is installed with its debug information"
done
# The server finds the libraries through its run path.
runpath=$(readelf -d "$root/bin/obrantis" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/brenvo' ] || fail "obrantis's run path is \"$runpath\", expected \$ORIGIN/../lib/brenvo"
# No path of the build tree is left in an installed program.
if grep -q "$build" <<< "$runpath"; then fail "obrantis still names the build tree"; fi

unit=$root/lib/systemd/system/obrantis.service
if [ -f "$unit" ]; then
  grep -qx 'ExecStart=/usr/bin/obrantis' "$unit" || fail "the unit's ExecStart is not /usr/bin/obrantis: $(grep ExecStart "$unit")"
  grep -qx 'User=brenvo' "$unit" || fail "the unit does not run as the user brenvo"
  grep -qx 'Environment=BRENVO_REGISTRY=/etc/brenvo/registry.reg' "$unit" || fail "the unit names another registry file"
else
  fail "lib/systemd/system/obrantis.service is missing"
fi

unit=$root/lib/systemd/system/ulmetra.service
if [ -f "$unit" ]; then
  grep -qx 'ExecStart=/usr/bin/ulmetra' "$unit" || fail "ulmetra's unit ExecStart is not /usr/bin/ulmetra: $(grep ExecStart "$unit")"
  grep -qx 'User=brenvo' "$unit" || fail "ulmetra's unit does not run as the user brenvo"
else
  fail "lib/systemd/system/ulmetra.service is missing"
fi

# The console's help pages, where the installed console looks for them.
for page in index.html keywords.html 110.html 73.html; do
  [ -f "$root/share/brenvo/HELP/$page" ] || fail "share/brenvo/HELP/$page is missing"
done

example=$root/share/brenvo/registry.reg.example
if [ -f "$example" ]; then
  got=$("$root/bin/brenvo-registry" --file "$example" get '\Software\Quarn Solutions\Brenvo\Server\Defaults' \
        'Automatic Server Start' 2>&1)
  [ "$got" = YES ] || fail "the example registry does not read back: $got"
else
  fail "share/brenvo/registry.reg.example is missing"
fi
[ -f "$root/share/doc/brenvo/README.md" ] || fail "share/doc/brenvo/README.md is missing"
# The reference pages the README links, beside it.
for link in $(grep -o '](docs/[a-z-]*\.md' "$root/share/doc/brenvo/README.md" 2>/dev/null | sed 's/^](//' | sort -u); do
  [ -f "$root/share/doc/brenvo/$link" ] || fail "share/doc/brenvo/$link, linked from the README, is missing"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; installed files:" >&2
  (cd "$stage" && find . -type f | sort) >&2
  exit 1
fi
echo "install layout: all checks passed"
