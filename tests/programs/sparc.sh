#!/usr/bin/env bash
# kivcli on 32-bit SPARC programs: the file binds to the "Sparc" processor,
# the listing shows the decoder's plain forms, and the whole file decompiles
# with every procedure present and no exception.
# Usage: bash sparc.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing sparcinsns_O2 sum_bytes 20 'subcc %o1, 0, %g0' 'ldub [%g1], %g2' 'bne L000' 'or %g0, %o0, %g1'

for prog in sparcinsns_O2 sparcinsns_O0; do
    expect_decompiled $prog main sum_bytes classify mix divide halves store_all call_through big_frame signs
done
# The call through the handler pointer is a call, not a jump (its value
# is used: it may stand inside an expression).
grep -A60 '^main(' "$tmp/sparcinsns_O2.c" | grep -qE '_t[0-9]+\)?\([^)]*\)' ||
    { echo "FAIL: main lacks the call through the handler"; fail=1; }

# An annulled slot (bne,a) runs only on the taken path: the path that skips
# it reads no register the caller left (str_cmp's %g3), and a register the
# slot writes but the other path reads is still a parameter (mov_lt's d).
expect_decompiled recompilesparc_O2 str_cmp mov_lt
if grep -q 'as the caller left it' "$tmp/recompilesparc_O2.c"; then
    echo "FAIL: recompilesparc_O2 reads a register the caller left"; fail=1
fi
grep -A6 '^mov_lt(' "$tmp/recompilesparc_O2.c" | grep -q '__o3' ||
    { echo "FAIL: mov_lt lacks its fourth parameter"; fail=1; }

# sethi's high half of add2's address is in_range's entry: the whole
# address (high half or-ed with the low one) names the procedure.
decompiled recompilesparc_O0
for prog in recompilesparc_O0 recompilesparc_O2; do
    [ -f "$tmp/$prog.c" ] || continue
    ! grep -qE '(^|[^_a-z0-9])[a-z][a-z_0-9]* \| [0-9]+' "$tmp/$prog.c" ||
        { echo "FAIL: $prog: a high half is named as a symbol"; fail=1; }
done
expect_in_procedure recompilesparc_O0 apply_op '= add2;' "does not load add2 by name"
# So is a global's address kept in a register: main's items.
expect_in_procedure sparcinsns_O2 main '^    _t[0-9]+ = +&items;' "does not take items' address by name"

[ $fail -eq 0 ] && echo "sparc: all checks passed"
exit $fail
