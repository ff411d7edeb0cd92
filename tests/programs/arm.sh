#!/usr/bin/env bash
# kivcli on little-endian ARM programs: the listing shows the classic-syntax
# text of the file's words, every function symbol becomes a procedure (the
# mapping symbols at their addresses do not turn them into data), and the
# whole file decompiles without an exception.
# Usage: bash arm.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

expect_listing arminsns_O2 loop 12 'STMFD sp!, {r4-r6,lr}' 'BLE &000' 'LDR r3, [r6, #4]!'

for prog in arminsns_O1 arminsns_O2; do
    expect_decompiled $prog mix pick loop store _start
done

[ $fail -eq 0 ] && echo "arm: all checks passed"
exit $fail
