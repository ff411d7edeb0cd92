#!/usr/bin/env bash
# kivcli on functions that make a Linux system call inline: each takes the
# arguments its call number reads (three for read and write, none for
# getpid), returns what the call leaves in the accumulator rather than the
# number it set there, and its callers pass the arguments.
# Usage: bash syscalls.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

for prog in syscalls32 syscalls64; do
    expect_decompiled $prog sys_write sys_read sys_getpid main || continue
    for name in sys_write sys_read sys_getpid; do
        body=$(sed -n "/^$name(/,/^}/p" "$tmp/$prog.c")
        params=$(printf '%s\n' "$body" | sed -n '1,/^{/p' | grep -v '^{' | grep -c '//')
        want=3
        [ $name = sys_getpid ] && want=0
        check "$prog: $name parameters" "$want" "$params"
        if printf '%s\n' "$body" | grep -qE 'return [0-9]+L?;'; then
            echo "FAIL: $prog: $name returns the call number"; fail=1
        fi
    done
    expect_in_procedure $prog main 'sys_write\(1L?, "syscalls\\n", 9L?\)' "sys_write is called without its arguments"
done

[ $fail -eq 0 ] && echo "syscalls: all checks passed"
exit $fail
