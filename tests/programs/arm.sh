#!/usr/bin/env bash
# kivcli on little-endian ARM programs: the listing shows the classic-syntax
# text of the file's words, every function symbol becomes a procedure (the
# mapping symbols at their addresses do not turn them into data), the
# whole file decompiles without an exception, and literal pools are not
# walked as code.
# Usage: bash arm.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing arminsns_O2 loop 12 'STMFD sp!, {r4-r6,lr}' 'BLE &000' 'LDR r3, [r6, #4]!'

for prog in arminsns_O1 arminsns_O2; do
    expect_decompiled $prog mix pick loop store _start
done

# A walk that goes on behind a call the callee returns from stops where the
# mapping symbols mark the literal pool: no pool word becomes a statement.
if decompiled armpool; then
    pooled=$(sed -n '/^pooled(/,/^}/p' "$tmp/armpool.c")
    [ -n "$pooled" ] || { echo "FAIL: armpool: no procedure pooled"; fail=1; }
    if grep -q 'asm(' <<<"$pooled"; then
        echo "FAIL: armpool: the literal pool was walked as code"
        fail=1
    fi
fi

# 64-bit values move through doubleword transfers (LDRD, STRD), which
# lift: no statement stays assembly.
for prog in armwide_O0 armwide_O2; do
    expect_decompiled $prog pick put walk main
    if grep -q 'asm(' "$tmp/$prog.c"; then
        echo "FAIL: $prog: statements left as assembly:"
        grep 'asm(' "$tmp/$prog.c" | head -5
        fail=1
    fi
done

# The library's unrolled division reads each dividend several times a
# step: substituting into its return must stay bounded (it once ran on
# for minutes).
expect_decompiled armlibdiv divide
grep -q '^int __aeabi_idiv(' "$tmp/armlibdiv.c" || { echo "FAIL: armlibdiv: no procedure __aeabi_idiv"; fail=1; }
# Its division entry reads the flags its caller set, which keeps the flags
# register's name: a comparison no condition reads after it is still no
# statement.
if grep -q '___flags = ' "$tmp/armlibdiv.c"; then
    echo "FAIL: armlibdiv: a comparison printed as an assignment of the flags:"
    grep '___flags = ' "$tmp/armlibdiv.c" | head -3
    fail=1
fi

# A call under a condition stands under an if of its test: no assembly.
if decompiled armcondcall; then
    if grep -q 'asm(' "$tmp/armcondcall.c"; then
        echo "FAIL: armcondcall: statements left as assembly"
        fail=1
    fi
    maybe=$(sed -n '/^maybe(/,/^}/p' "$tmp/armcondcall.c" | tr -d ' \n')
    grep -qE 'if\(_t1>__r1\)\{note\(_t1\);\}' <<<"$maybe" ||
        { echo "FAIL: armcondcall: maybe does not call note under its test"; fail=1; }
fi

# Conditional loads leave "x > 5 ? -1 : x <= 5 ? table[x] : x": the inner
# test is decided by the outer one, and the table reads as its values.
if decompiled recompilearm_O2; then
    body=$(sed -n '/^sw_dense(/,/^}/p' "$tmp/recompilearm_O2.c")
    printf '%s\n' "$body" | grep -qF '~0 : ((int[]){11, 22, 37, 41, 58, 60})[' ||
        { echo "FAIL: sw_dense -O2: the table of values is not printed as its values: $body"; fail=1; }
fi

[ $fail -eq 0 ] && echo "arm: all checks passed"
exit $fail
