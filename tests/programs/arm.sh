#!/usr/bin/env bash
# kivcli on little-endian ARM programs: the listing shows the classic-syntax
# text of the file's words, every function symbol becomes a procedure (the
# mapping symbols at their addresses do not turn them into data), and the
# whole file decompiles without an exception.
# Usage: bash arm.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fixtures=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fix=$fixtures/arminsns_O2
listing=$(printf 'dis -l 12 loop\nquit\n' | timeout 60 "$kivcli" -q "$fix" 2>/dev/null)
for text in 'STMFD sp!, {r4-r6,lr}' 'BLE &000' 'LDR r3, [r6, #4]!'; do
    printf '%s\n' "$listing" | grep -qF "$text" || { echo "FAIL: listing lacks '$text'"; fail=1; }
done

for prog in arminsns_O1 arminsns_O2; do
    timeout 120 "$kivcli" "$fixtures/$prog" "$tmp/$prog.c" </dev/null >"$tmp/out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $prog: kivcli exit status $rc"; fail=1; continue; }
    for name in mix pick loop store _start; do
        grep -q "^$name(" "$tmp/$prog.c" || { echo "FAIL: $prog: no procedure $name"; fail=1; }
    done
    if grep -q 'Exception' "$tmp/$prog.c"; then echo "FAIL: $prog: exception in output"; fail=1; fi
done

[ $fail -eq 0 ] && echo "arm: all checks passed"
exit $fail
