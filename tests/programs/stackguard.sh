#!/usr/bin/env bash
# kivcli on functions with a stack guard: the call that reports a smashed
# guard never returns, so the decompiled function ends at it and never runs
# on into the function behind it (second's calls of snprintf and puts).
# Usage: bash stackguard.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in stackguard32 stackguard64 stackguard32.so; do
    expect_decompiled $prog first second || continue
    body=$(sed -n '/^first(/,/^}/p' "$tmp/$prog.c")
    printf '%s\n' "$body" | grep -qE '__stack_chk_fail(_local)?\(' ||
        { echo "FAIL: $prog: first does not call the stack guard's failure report"; fail=1; }
    if printf '%s\n' "$body" | grep -qE 'snprintf|puts'; then
        echo "FAIL: $prog: first runs on into second"; fail=1
    fi
done

[ $fail -eq 0 ] && echo "stackguard: all checks passed"
exit $fail
