#!/usr/bin/env bash
# The flags register never reaches the C of ordinary compiled code: a test
# in a later block than its comparison reads that comparison, a flags write
# that no test reads goes, and a test after an instruction kept as asm that
# changes the flags reads the flag it tests. Over the i386 and x86-64 builds of the
# flag fixture and the whole static i386 C library, the count of flags
# writes stays within the bound that the remaining readers (asm statements
# that test flags, SSE compares) need.
# Usage: bash flagreads.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in flagreads32_O2 flagreads64_O2; do
    decompiled "$prog" || continue
    for fn in three swapped claimed; do
        body=$(sed -n "/^$fn(/,/^}\$/p" "$tmp/$prog.c")
        [ -n "$body" ] || { echo "FAIL: $prog: no procedure $fn"; fail=1; continue; }
        if printf '%s\n' "$body" | grep -q '__eflags'; then
            echo "FAIL: $prog: $fn reads or writes the flags register"; fail=1
        fi
    done
    # The test after the compare-and-exchange reads its zero flag, and the
    # value it expects stays in the register its text names.
    claimed=$(sed -n '/^claimed(/,/^}$/p' "$tmp/$prog.c")
    printf '%s\n' "$claimed" | grep -q '__zero != 0' ||
        { echo "FAIL: $prog: claimed does not test the exchange's zero flag"; fail=1; }
    printf '%s\n' "$claimed" | grep -q '__eax = 1;' ||
        { echo "FAIL: $prog: claimed loses the value cmpxchg expects in eax"; fail=1; }
    # The byte swap changes the value the sum adds.
    sed -n '/^swapped(/,/^}$/p' "$tmp/$prog.c" | grep -q 'asm("bswap' &&
        { echo "FAIL: $prog: bswap kept as asm"; fail=1; }
done

if decompiled elf32_static; then
    writes=$(grep -c '__eflags = ' "$tmp/elf32_static.c")
    [ "$writes" -le 40 ] || { echo "FAIL: elf32_static: $writes flags writes (at most 40)"; fail=1; }
fi
exit $fail
