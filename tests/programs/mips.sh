#!/usr/bin/env bash
# kivcli on big-endian MIPS programs: the file binds to the "MIPS" processor,
# the listing shows the table disassembler's text, and the whole file
# decompiles with every procedure present and no exception.
# Usage: bash mips.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fixtures=$2
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fix=$fixtures/mipsinsns_O1
listing=$(printf 'dis -l 20 sum_bytes\nquit\n' | timeout 60 "$kivcli" -q "$fix" 2>/dev/null)
for text in 'blez a1,L' 'lbu a1,0(v1)' 'bne v1,a0,L' 'jr ra'; do
    printf '%s\n' "$listing" | grep -qF "$text" || { echo "FAIL: listing lacks '$text'"; fail=1; }
done

# mipselinsns_O2 walks its ELF header as a procedure whose propagated
# expressions share subtrees along every path: it must still end.
for prog in mipsinsns_O1 mipsinsns_O0 mipselinsns_O2; do
    timeout 120 "$kivcli" "$fixtures/$prog" "$tmp/$prog.c" </dev/null >"$tmp/out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $prog: kivcli exit status $rc"; fail=1; continue; }
    c="$tmp/$prog.c"
    for name in main sum_bytes classify compare_all; do
        grep -q "^$name(" "$c" || { echo "FAIL: $prog: no $name"; fail=1; }
    done
    if grep -q 'Exception' "$c"; then echo "FAIL: $prog: exception in output"; fail=1; fi
done
# A byte sum returns the constant 0 for an empty range, not a register.
grep -A20 '^sum_bytes(' "$tmp/mipsinsns_O1.c" | grep -q 'return 0;' ||
    { echo "FAIL: sum_bytes does not return 0"; fail=1; }

[ $fail -eq 0 ] && echo "mips: all checks passed"
exit $fail
