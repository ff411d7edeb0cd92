#!/usr/bin/env bash
# kivcli on PowerPC programs: the file binds to the "PowerPC" processor, the
# listing shows the word disassembler's text, and the whole file decompiles
# with every procedure present and no exception.
# Usage: bash ppc.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing ppcinsns_O2 sum 20 'mr. r9,r3' 'lha r10,4(r9)' 'bclr eq' 'cmpi r9,0'

for prog in ppcinsns_O2 ppcinsns_O0; do
    expect_decompiled $prog main sum divide pick mix apply compare
done
# The unoptimised compare keeps its five tests as conditions.
[ "$(sed -n '/^compare(/,/^}/p' "$tmp/ppcinsns_O0.c" | grep -c 'if(')" -ge 5 ] ||
    { echo "FAIL: compare lost its conditions"; fail=1; }

# The link register's save (mflr r0; stw r0,N(r1) ... lwz r0,N(r11); mtlr
# r0) is a register save like the others: no body stores or reads lr.
for prog in recompileppc_O0 recompileppc_O2; do
    decompiled $prog || continue
    ! grep -q '__lr' "$tmp/$prog.c" || { echo "FAIL: $prog: the link register's save is left in"; fail=1; }
done

# A procedure's address built in two halves (lis, addi) and called through
# ctr is that procedure: the call names it.
sed -n '/^apply_op(/,/^}/p' "$tmp/recompileppc_O2.c" | grep -q 'add2(' ||
    { echo "FAIL: recompileppc_O2: apply_op does not call add2 by name"; fail=1; }

# In a shared object mapped from address 0 a zero is a number, never the
# symbol at 0; its entry field of 0 names no entry (the headers lie there).
expect_decompiled ppcpic.so get sum
! grep -qE '_entry_|asm\("\?"\)' "$tmp/ppcpic.so.c" ||
    { echo "FAIL: ppcpic.so: its headers at 0 decompile as a procedure"; fail=1; }
! sed -n '/^sum(/,/^}/p' "$tmp/ppcpic.so.c" | grep -q '_entry_' ||
    { echo "FAIL: ppcpic.so: sum names a zero after the symbol at address 0"; fail=1; }

# In an image based at 0, frame sizes and offsets off r1 are numbers even
# where they fall inside a section (0x210 lies in .text); branch targets and
# a high half loaded into r31 of a program stay labels.
expect_listing picimm_ppc.so big 16 'stwu r1,-0x00000210(r1)' 'addi r1,r1,0x00000210' \
    'addi r3,r3,0x00000028'
reject_listing picimm_ppc.so big 16 '[LM]0000'
expect_listing picimm_ppc.so 0x1f0 6 'bc le,L00000270'
expect_listing ppcinsns_O2 __do_global_dtors_aux 12 'lis r31,M10020000'

# Conditional returns, counting leading zeros and the carry of a shift
# that rounds a signed division are C in every file; the C runtime's
# deregister_tm_clones has no plain return and ends in a jump through ctr.
for prog in ppcinsns_O0 ppcinsns_O2 recompileppc_O0 recompileppc_O2 imports_ppc imports_ppc_nopie; do
    decompiled $prog || continue
    ! grep -E 'asm\("(bclr|cntlzw|addze|srawi|rlwimi|x?oris|crxor)' "$tmp/$prog.c" ||
        { echo "FAIL: $prog: an instruction above is left as asm"; fail=1; }
done
sed -n '/^deregister_tm_clones(/,/^}/p' "$tmp/imports_ppc_nopie.c" | grep -q 'return' ||
    { echo "FAIL: deregister_tm_clones lost its conditional returns"; fail=1; }

# Each call stub reads its import slot at an address built in two halves
# (lis r11, then lwz r11,4(r11)); the high half alone is the first slot's
# address: every stub jumps through its own slot, never an element of the
# first one.
expect_in_procedure imports_ppc_nopie printf 'goto __imp__printf;' "the stub does not jump through its slot"
! grep -q '__imp____libc_start_main)\[' "$tmp/imports_ppc_nopie.c" ||
    { echo "FAIL: imports_ppc_nopie: an address's high half is named as the first import slot"; fail=1; }

# main keeps argc in r31, the register unoptimised code makes its frame
# pointer, and passes "r31 + 1" on: with no frame set up from r1, r31's
# offsets are values and main's locals are r1's frame slots.
if decompiled dwarfnamesppc_O2; then
    main=$(sed -n '/ main(/,/^}/p' "$tmp/dwarfnamesppc_O2.c")
    grep -q 'as the caller left it' <<<"$main" &&
        { echo "FAIL: dwarfnamesppc_O2 main: the frame is lost"; fail=1; }
    grep -qE '^ *pr\.first = ' <<<"$main" ||
        { echo "FAIL: dwarfnamesppc_O2 main: argc is not stored into the local pr"; fail=1; }
fi

# A floating-point compare left as asm sets cr0: the branch after it
# reads its flags, never an integer compare made before the asm.
for prog in ppcinsns_O2 ppcinsns_O0; do
    after=$(grep -A1 'asm("fcmpu' "$tmp/$prog.c" | grep '^ *if(' || true)
    [ -n "$after" ] || { echo "FAIL: $prog: no test after fcmpu"; fail=1; continue; }
    if printf '%s\n' "$after" | grep -qvE 'if\(__[a-z]+ '; then
        echo "FAIL: $prog: a test after fcmpu reads another comparison: $after"; fail=1
    fi
done

[ $fail -eq 0 ] && echo "ppc: all checks passed"
exit $fail
