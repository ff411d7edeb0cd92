#!/usr/bin/env bash
# kivcli on m68k programs: a call takes only the stack slots its caller
# wrote for it. Unoptimised apply_op keeps its function pointer in the
# frame slot just above the two pushed arguments and loads it back to call
# through it: that slot is its own variable, not a third argument. A
# switch through a table of word offsets from the table ("move.w (a0),d0;
# jmp (2,pc,d0.w)") prints with its cases; at -O2 the switch is a table
# of values read behind "if (5 < x) ... else", which prints as its values.
# A byte moved into a data register keeps the register's other bits; code
# that reads only the byte (sne d0; neg.b d0; move.b d0,d1) must not read
# the register's value at entry, nor does one moved into it in a loop
# (str_cmp). A callee-saved register pushed at entry and then loaded from
# an argument slot (move.l d2,-(sp); move.l (16,sp),d2) holds that
# argument: the load is not the register's restore. A loop that reads d0
# last still returns the count it keeps there, written before the loop on
# the path that skips it (str_len at -O2).
# Usage: bash m68k.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

if decompiled recompilem68k_O0; then
    body=$(sed -n '/^apply_op(/,/^}/p' "$tmp/recompilem68k_O0.c")
    printf '%s\n' "$body" | grep -qE '\(_a8, _a12\) \+ 1;' ||
        { echo "FAIL: apply_op: the call does not take exactly its two arguments: $body"; fail=1; }
    body=$(sed -n '/^sw_dense(/,/^}/p' "$tmp/recompilem68k_O0.c")
    cases=$(printf '%s\n' "$body" | grep -cE '^ *case [0-5]:')
    printf '%s\n' "$body" | grep -q 'switch(' && [ "$cases" -eq 6 ] ||
        { echo "FAIL: sw_dense: the word-offset jump table is not a switch of six cases: $body"; fail=1; }
    for fn in sign count_char sum_scaled str_cmp; do
        body=$(sed -n "/^$fn(/,/^}/p" "$tmp/recompilem68k_O0.c")
        printf '%s\n' "$body" | grep -q '__d[0-7]' &&
            { echo "FAIL: $fn: a byte read still reads the register's value at entry: $body"; fail=1; }
    done
fi
if decompiled recompilem68k_O2; then
    body=$(sed -n '/^sw_dense(/,/^}/p' "$tmp/recompilem68k_O2.c")
    printf '%s\n' "$body" | grep -qF '((int[]){11, 22, 37, 41, 58, 60})[' ||
        { echo "FAIL: sw_dense -O2: the table of values is not printed as its values: $body"; fail=1; }
    # -O2 keeps the byte in a register across blocks: only its low byte is
    # ever read, so the moves need not keep the bits above it.
    for fn in count_char str_cmp sum_scaled; do
        body=$(sed -n "/^$fn(/,/^}/p" "$tmp/recompilem68k_O2.c")
        printf '%s\n' "$body" | grep -q '& 4294967040 |' &&
            { echo "FAIL: $fn -O2: a byte move still keeps bits nothing reads: $body"; fail=1; }
    done
    body=$(sed -n '/^scale_sum(/,/^}/p' "$tmp/recompilem68k_O2.c")
    printf '%s\n' "$body" | grep -qE '__d2 = _a12;' ||
        { echo "FAIL: scale_sum -O2: the factor loaded from the third argument is lost: $body"; fail=1; }
    body=$(sed -n '/^str_len(/,/^}/p' "$tmp/recompilem68k_O2.c")
    printf '%s\n' "$body" | grep -qE '^ *return __d0;' ||
        { echo "FAIL: str_len -O2: the count in d0 is not returned: $body"; fail=1; }
fi

# btst sets the flags the branch after it reads: `if (v & (1u << 5))`
# tests bit 5 of v, not the flags of an earlier instruction; the bit-field
# extract of bits 4..7 is lifted, not left as asm.
if decompiled m68kinsns_O2; then
    body=$(sed -n '/^bits(/,/^}/p' "$tmp/m68kinsns_O2.c")
    printf '%s\n' "$body" | grep -qE 'if\(\(_t[0-9]+ & 32\) != ' ||
        { echo "FAIL: bits -O2: the test of bit 5 is not the btst's: $body"; fail=1; }
    printf '%s\n' "$body" | grep -q 'asm(' &&
        { echo "FAIL: bits -O2: asm left: $body"; fail=1; }
fi

# pea pushes a four-byte address whatever its addressing: main's calls
# with constant arguments (pea 1.w; pea 2.w) take every argument pushed.
if decompiled recompilem68k_O0; then
    body=$(sed -n '/^main(/,/^}/p' "$tmp/recompilem68k_O0.c")
    printf '%s\n' "$body" | grep -qE '= mov_lt\(_v[0-9]+, 1, 2, 3\);' &&
        ! printf '%s\n' "$body" | grep -q '_push(' ||
        { echo "FAIL: main -O0: calls do not take the arguments pea pushed: $body"; fail=1; }
fi

# An int argument read whole and by its low byte at +3 (a byte read at
# the slot's end on this big-endian processor) is one parameter, and the
# byte is its low eight bits, not a second argument nor raw stack memory.
if decompiled m68kinsns_O2; then
    body=$(sed -n '/^low_rot(/,/^}/p' "$tmp/m68kinsns_O2.c")
    printf '%s
' "$body" | grep -qE '^    [a-z ]+ _a4 +// _cfa_4$' &&
        ! printf '%s
' "$body" | grep -qE '_a7|__a7' ||
        { echo "FAIL: low_rot -O2: the byte at +3 is not read as the low byte of the argument: $body"; fail=1; }
fi

# cas.l takes two extension words: read as instructions of their own they
# send the walk between the instructions after it (on a C library that
# made the analysis of its procedures run away), and bump decompiled to
# an empty body.
expect_listing m68kwalk_O2 bump 8 'cas.l d0,d1,$' 'seq d1'
reject_listing m68kwalk_O2 bump 8 'ori\.'
if decompiled m68kwalk_O2; then
    body=$(sed -n '/^bump(/,/^}/p' "$tmp/m68kwalk_O2.c")
    printf '%s\n' "$body" | grep -q 'asm("cas.l' && printf '%s\n' "$body" | grep -q 'return __d0;' ||
        { echo "FAIL: bump -O2: not the cas.l and the return of d0: $body"; fail=1; }
fi

# A jump table without a range check, indexed by a bit-field extract of
# three bits, has eight entries: the words after it are code, not further
# cases. The switch selects on the extracted field, not on the address
# the table gives.
if decompiled m68kwalk_O2; then
    body=$(sed -n '/^tail_sum(/,/^}/p' "$tmp/m68kwalk_O2.c")
    cases=$(printf '%s\n' "$body" | grep -cE '^ *case ')
    printf '%s\n' "$body" | grep -qE 'switch\(.*>> 29\) \{' && [ "$cases" -eq 8 ] &&
        [ "$(printf '%s\n' "$body" | grep -cE '^ *case [0-7]:')" -eq 8 ] ||
        { echo "FAIL: tail_sum -O2: not a switch on the field with eight cases: $body"; fail=1; }
fi

[ $fail -eq 0 ] && echo "m68k: all checks passed"
exit $fail
