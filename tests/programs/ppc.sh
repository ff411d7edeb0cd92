#!/usr/bin/env bash
# kivcli on PowerPC programs: the file binds to the "PowerPC" processor, the
# listing shows the word disassembler's text, and the whole file decompiles
# with every procedure present and no exception.
# Usage: bash ppc.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fixtures=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

listing=$(printf 'dis -l 20 sum\nquit\n' | timeout 60 "$kivcli" -q "$fixtures/ppcinsns_O2" 2>/dev/null)
for text in 'mr. r9,r3' 'lha r10,4(r9)' 'bclr eq' 'cmpi r9,0'; do
    printf '%s\n' "$listing" | grep -qF "$text" || { echo "FAIL: listing lacks '$text'"; fail=1; }
done

for prog in ppcinsns_O2 ppcinsns_O0; do
    timeout 120 "$kivcli" "$fixtures/$prog" "$tmp/$prog.c" </dev/null >"$tmp/out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $prog: kivcli exit status $rc"; fail=1; continue; }
    c="$tmp/$prog.c"
    for name in main sum divide pick mix apply compare; do
        grep -q "^$name(" "$c" || { echo "FAIL: $prog: no $name"; fail=1; }
    done
    if grep -q 'Exception' "$c"; then echo "FAIL: $prog: exception in output"; fail=1; fi
done
# The unoptimised compare keeps its five tests as conditions.
[ "$(sed -n '/^compare(/,/^}/p' "$tmp/ppcinsns_O0.c" | grep -c 'if(')" -ge 5 ] ||
    { echo "FAIL: compare lost its conditions"; fail=1; }

[ $fail -eq 0 ] && echo "ppc: all checks passed"
exit $fail
