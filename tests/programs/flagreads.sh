#!/usr/bin/env bash
# The flags register never reaches the C of ordinary compiled code: a test
# in a later block than its comparison reads that comparison, and a flags
# write that no test reads goes. Over the i386 and x86-64 builds of the
# flag fixture and the whole static i386 C library, the count of flags
# writes stays within the bound that the remaining readers (asm statements
# that test flags, SSE compares) need.
# Usage: bash flagreads.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in flagreads32_O2 flagreads64_O2; do
    decompiled "$prog" || continue
    for fn in three swapped; do
        body=$(sed -n "/^$fn(/,/^}\$/p" "$tmp/$prog.c")
        [ -n "$body" ] || { echo "FAIL: $prog: no procedure $fn"; fail=1; continue; }
        if printf '%s\n' "$body" | grep -q '__eflags'; then
            echo "FAIL: $prog: $fn reads or writes the flags register"; fail=1
        fi
    done
    # The byte swap changes the value the sum adds.
    sed -n '/^swapped(/,/^}$/p' "$tmp/$prog.c" | grep -q 'asm("bswap' &&
        { echo "FAIL: $prog: bswap kept as asm"; fail=1; }
done

if decompiled elf32_static; then
    writes=$(grep -c '__eflags = ' "$tmp/elf32_static.c")
    [ "$writes" -le 110 ] || { echo "FAIL: elf32_static: $writes flags writes (at most 110)"; fail=1; }
fi
exit $fail
