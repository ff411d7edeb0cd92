#!/usr/bin/env bash
# kivcli on big-endian MIPS programs: the file binds to the "MIPS" processor,
# the listing shows the table disassembler's text, and the whole file
# decompiles with every procedure present and no exception.
# Usage: bash mips.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing mipsinsns_O1 sum_bytes 20 'blez a1,L' 'lbu a1,0(v1)' 'bne v1,a0,L' 'jr ra'

# mipselinsns_O2 walks its ELF header as a procedure whose propagated
# expressions share subtrees along every path: it must still end.
for prog in mipsinsns_O1 mipsinsns_O0 mipselinsns_O2; do
    expect_decompiled $prog main sum_bytes classify compare_all
done
# A byte sum returns the constant 0 for an empty range, not a register.
grep -A20 '^sum_bytes(' "$tmp/mipsinsns_O1.c" | grep -q 'return 0;' ||
    { echo "FAIL: sum_bytes does not return 0"; fail=1; }

# Byte locals read back with lb keep their own width (the slots at -15 and
# -16): declared wider, the bits the byte store dropped would come back.
[ "$(sed -n '/^signed_bytes(/,/^}/p' "$tmp/mipsinsns_O0.c" |
     grep -cE '^ +(signed )?char _v[0-9]+; +// _cfa_ffffff(f1|f0)$')" = 2 ] ||
    { echo "FAIL: signed_bytes: a byte local declared wider than its slot"; fail=1; }

# In an image based at 0, small immediates, masks and frame offsets are
# numbers, also where they fall inside a section (0x1FF and 0x208 lie in
# .dynamic); branch targets and the low half of a string's address stay labels.
expect_listing picimm_mips.so big 18 'addiu v1,a0,#0x00000001' 'addiu v0,sp,#0x00000008' \
    'andi a0,a0,#0x000001FF' 'addiu sp,sp,#0x00000208' 'addiu v0,v0,#0x00000028'
reject_listing picimm_mips.so big 18 '[LM]0000'
expect_listing picimm_mips.so sum 6 'blez a1,L000002E8'
expect_listing imports_mips main 40 '#M00000848 {"copied"}'

# The first local entry of the GOT holds the image base, where the file's
# headers lie: no procedure is made of them. A linker's marker at the first
# function ("_ftext") does not hide the function's own name.
for prog in mipsinsns_O0 elf_mips dwarfnamesmips_O2; do
    decompiled $prog || continue
    ! grep -qE '^L00400000\(|asm\("\.long 0x7f454c46' "$tmp/$prog.c" ||
        { echo "FAIL: $prog: the file's headers decompile as a procedure"; fail=1; }
done
grep -q '^int main(' "$tmp/dwarfnamesmips_O2.c" || { echo "FAIL: dwarfnamesmips_O2: no main"; fail=1; }

[ $fail -eq 0 ] && echo "mips: all checks passed"
exit $fail
