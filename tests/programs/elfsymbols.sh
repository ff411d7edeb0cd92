#!/usr/bin/env bash
# kivcli on unstripped shared libraries whose zero-filled buffer outsizes
# their code addresses: every function of the symbol table becomes a
# decompiled procedure, as in the stripped library.
# Usage: bash elfsymbols.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in libbigbss_x64.so libbigbss_x86.so; do
    # The library's own functions, static ones included (nm's T and t).
    names=$(nm --defined-only "$fixtures/$prog" | awk '$2 == "T" || $2 == "t" { print $3 }' | sort -u)
    [ -n "$names" ] || { echo "FAIL: $prog: nm lists no function"; fail=1; continue; }
    expect_decompiled $prog $names
done

[ $fail -eq 0 ] && echo "elfsymbols: all checks passed"
exit $fail
