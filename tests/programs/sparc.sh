#!/usr/bin/env bash
# kivcli on 32-bit SPARC programs: the file binds to the "Sparc" processor,
# the listing shows the decoder's plain forms, and the whole file decompiles
# with every procedure present and no exception.
# Usage: bash sparc.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fixtures=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

listing=$(printf 'dis -l 20 sum_bytes\nquit\n' | timeout 60 "$kivcli" -q "$fixtures/sparcinsns_O2" 2>/dev/null)
for text in 'subcc %o1, 0, %g0' 'ldub [%g1], %g2' 'bne L000' 'or %g0, %o0, %g1'; do
    printf '%s\n' "$listing" | grep -qF "$text" || { echo "FAIL: listing lacks '$text'"; fail=1; }
done

for prog in sparcinsns_O2 sparcinsns_O0; do
    timeout 120 "$kivcli" "$fixtures/$prog" "$tmp/$prog.c" </dev/null >"$tmp/out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $prog: kivcli exit status $rc"; fail=1; continue; }
    c="$tmp/$prog.c"
    for name in main sum_bytes classify mix divide halves store_all call_through big_frame signs; do
        grep -q "^$name(" "$c" || { echo "FAIL: $prog: no $name"; fail=1; }
    done
    if grep -q 'Exception' "$c"; then echo "FAIL: $prog: exception in output"; fail=1; fi
done
# The call through the handler pointer is a call, not a jump.
grep -A60 '^main(' "$tmp/sparcinsns_O2.c" | grep -q '_t[0-9]*();' ||
    { echo "FAIL: main lacks the call through the handler"; fail=1; }

[ $fail -eq 0 ] && echo "sparc: all checks passed"
exit $fail
