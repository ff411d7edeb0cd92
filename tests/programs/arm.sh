#!/usr/bin/env bash
# kivcli on little-endian ARM programs: the listing shows the classic-syntax
# text of the file's words, every function symbol becomes a procedure (the
# mapping symbols at their addresses do not turn them into data), the
# whole file decompiles without an exception, and literal pools are not
# walked as code.
# Usage: bash arm.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing arminsns_O2 loop 12 'STMFD sp!, {r4-r6,lr}' 'BLE &000' 'LDR r3, [r6, #4]!'

# "cmp r0, #5; addls pc, pc, r0, lsl #2; b default; b case0; ..." jumps
# into a row of branches: pick selects over its six cases, the values
# above 5 taking the default.
for prog in arminsns_O1 arminsns_O2; do
    expect_decompiled $prog mix pick loop store _start
    pick=$(sed -n '/^pick(/,/^}/p' "$tmp/$prog.c" | tr -d ' \n')
    grep -qE '>5\)\{return~0;\}else\{switch\(' <<<"$pick" &&
        grep -qF 'case4:return4096;case5:returncounter+35;' <<<"$pick" && ! grep -q 'asm(' <<<"$pick" ||
        { echo "FAIL: $prog: pick is no switch over its cases: $pick"; fail=1; }
done

# A saved register stored after it took a value of its own fills a local,
# not a save slot: main's store of argc into the pair weigh reads stays.
if expect_decompiled slotstorearm_O2 main weigh; then
    slot=$(sed -n '/^main(/,/^}/p' "$tmp/slotstorearm_O2.c" | sed -n 's/.*weigh( *&\([_a-z0-9]*\),.*/\1/p')
    if [ -z "$slot" ]; then
        echo "FAIL: slotstorearm_O2 main: weigh gets no local's address"; fail=1
    else
        expect_in_procedure slotstorearm_O2 main "^ *$slot(\.first)? = " \
            "the store of argc into the local weigh reads is lost"
    fi
fi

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

# The same dispatch without a condition on the jump, through a table of
# addresses and into a row of branches, behind a branch of the range check.
if expect_decompiled armtablejump loaded slotted; then
    for want in 'loaded >3 case3:return20;' 'slotted >2 case2:return8;'; do
        read -r name bound last <<<"$want"
        body=$(sed -n "/^$name(/,/^}/p" "$tmp/armtablejump.c" | tr -d ' \n')
        grep -qF "))$bound){" <<<"$body" && grep -qF "switch(" <<<"$body" &&
            grep -qF "$last" <<<"$body" && ! grep -q 'asm(' <<<"$body" ||
            { echo "FAIL: armtablejump: $name is no switch over its cases: $body"; fail=1; }
    done
fi

# A saved project keeps the table of addresses; the jump into slots has no
# kind name its line could give, so no line is written for it.
printf 'save-project %s\nquit\n' "$tmp/tables.kpj" | timeout 60 "$kivcli" -q "$fixtures/armtablejump" >/dev/null 2>&1
tables=$(grep 'jumptbls' "$tmp/tables.kpj" 2>/dev/null)
grep -qE '^ +jumptbls -z -j 0x[0-9A-F]+ -t 0x[0-9A-F]+ -m a4 -n 4 -f ' <<<"$tables" && [ "$(wc -l <<<"$tables")" -eq 1 ] ||
    { echo "FAIL: armtablejump: saved jump tables: $tables"; fail=1; }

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

# The PLT stubs jump through their GOT slot (LDR pc, [ip, #n]!): each
# stub reads as a jump to the import it is named after.
if decompiled imports_arm; then
    for name in printf malloc strlen; do
        sed -n "/ $name(/,/^}/p" "$tmp/imports_arm.c" | grep -q "^    goto $name;" ||
            { echo "FAIL: imports_arm: the $name stub does not jump to $name"; fail=1; }
    done
fi

# A shared library has no entry point: its walk still reads the words in
# the file's byte order (read big-endian, scale's code was garbage and its
# body empty; a C++ library's garbage ran the analysis out of memory).
if decompiled armshared_O2; then
    body=$(sed -n '/^scale(/,/^}/p' "$tmp/armshared_O2.c")
    printf '%s\n' "$body" | grep -qF 'return __r0 + (__r0 << 1) + __r1;' ||
        { echo "FAIL: scale: not x * 3 + y: $body"; fail=1; }
fi

[ $fail -eq 0 ] && echo "arm: all checks passed"
exit $fail
