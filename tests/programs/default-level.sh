#!/usr/bin/env bash
# kivcli decompiling whole files at the default level 9: every gcc -m32
# fixture, optimised or not, with and without debug information, gives a
# text for every procedure and no exception line; typed pointer arithmetic
# prints as indexing and member access.
# Usage: bash default-level.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in sample32 sample32_dwarf2 elf32_O0 elf32_O2 dwarf2_c_O0 dwarf2_c_O2 control32 pointers32; do
    c="$tmp/$prog.c"
    "$kivcli" "$fixtures/$prog" "$c" </dev/null >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $prog: exit status $rc"; fail=1; continue; }
    if grep -q '^////// Exception' "$c"; then
        echo "FAIL: $prog: exception lines:"; grep '^////// Exception' "$c"; fail=1
    fi
    [ "$(grep -c '^}$' "$c")" -gt 3 ] || { echo "FAIL: $prog: few procedures"; fail=1; }
    [ "$(tail -1 "$c" | cut -c1-11)" = "Total time:" ] || { echo "FAIL: $prog: file not finished"; fail=1; }
    # A node the type analysis took out must be out of every tree; the debug
    # fixtures' x87 code prints as unknown operations at every level.
    case $prog in
    dwarf*) ;;
    *) ! grep -q "?_?" "$c" || { echo "FAIL: $prog: a dead node in print"; fail=1; } ;;
    esac
done

for line in 'return ints\[3\];' 'return name\[i\];' 'return cursor->tag\[1\];' 'cursor->y = v;'; do
    grep -qE "^ +$line\$" "$tmp/pointers32.c" || { echo "FAIL: pointers32: no line $line"; fail=1; }
done
exit $fail
