#!/usr/bin/env bash
# kivcli on a program whose memset is an indirect function: the symbol's
# address is the resolver's, which takes no arguments. The "rep stos" that
# clears clear_area's local array stays a call of memset, not a call of the
# resolver's address. On i386 the call has its three arguments and the call
# after it keeps its own; the x86-64 lowering of "rep stos" does not pass
# its arguments in the registers yet, so there only the callee is checked.
# Usage: bash ifunc.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in ifunc32 ifunc64; do
    expect_decompiled $prog clear_area fill || continue
    expect_in_procedure $prog clear_area '\bmemset\(' "the array is not cleared by a memset call"
    if sed -n '/^clear_area(/,/^}/p' "$tmp/$prog.c" | grep -qE '0x[0-9A-F]+\('; then
        echo "FAIL: $prog: clear_area calls an address"; fail=1
    fi
done
if [ -f "$tmp/ifunc32.c" ]; then
    expect_in_procedure ifunc32 clear_area '\bmemset\( *&_v[0-9]+, 0, 48 << 2\)' "memset lost its arguments"
    expect_in_procedure ifunc32 clear_area '\bfill\( *&_v[0-9]+, _a4\)' "fill lost its arguments"
fi

# main is only a jump into clear_area and lies below it: its convention is
# inferred after clear_area's, so it takes main's argument and returns what
# clear_area returns, in the analysis's only pass.
for prog in ifunc32 ifunc64; do
    [ -f "$tmp/$prog.c" ] || continue
    expect_in_procedure $prog main '^ +return (clear_area\(|_t[0-9]+;)' "main does not return clear_area's value"
    expect_in_procedure $prog main '\bclear_area\( *(_a4|__edi)\)' "main does not pass its argument on"
done

[ $fail -eq 0 ] && echo "ifunc: all checks passed"
exit $fail
