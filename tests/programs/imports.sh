#!/usr/bin/env bash
# kivcli on programs that call the C library through import stubs: on every
# CPU and format the decompiled main calls strlen, malloc and printf by name,
# with no stub address, symbol version or linker stub name in their place.
# Usage: bash imports.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in imports_x86 imports_x64 imports_x64_ibt imports_arm imports_mips imports_ppc imports_ppc_nopie macho64_main; do
    prefix=
    [ $prog = macho64_main ] && prefix=_
    expect_decompiled $prog ${prefix}main
    body=$(sed -n "/^${prefix}main(/,/^}/p" "$tmp/$prog.c")
    for name in strlen malloc printf; do
        printf '%s\n' "$body" | grep -qE "^ .*[^A-Za-z0-9_]$prefix$name\(" ||
            { echo "FAIL: $prog: main does not call $name by name"; fail=1; }
    done
    if printf '%s\n' "$body" | grep -qE 'L0000[0-9A-F]+\(|GLIBC|plt_'; then
        echo "FAIL: $prog: a call in main is not named after its import"; fail=1
    fi
done

[ $fail -eq 0 ] && echo "imports: all checks passed"
exit $fail
