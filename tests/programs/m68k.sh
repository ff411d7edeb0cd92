#!/usr/bin/env bash
# kivcli on m68k programs: a call takes only the stack slots its caller
# wrote for it. Unoptimised apply_op keeps its function pointer in the
# frame slot just above the two pushed arguments and loads it back to call
# through it: that slot is its own variable, not a third argument.
# Usage: bash m68k.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

if decompiled recompilem68k_O0; then
    body=$(sed -n '/^apply_op(/,/^}/p' "$tmp/recompilem68k_O0.c")
    printf '%s\n' "$body" | grep -qE '\(_a8, _a12\) \+ 1;' ||
        { echo "FAIL: apply_op: the call does not take exactly its two arguments: $body"; fail=1; }
fi

[ $fail -eq 0 ] && echo "m68k: all checks passed"
exit $fail
