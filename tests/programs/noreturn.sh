#!/usr/bin/env bash
# kivcli on functions that end in a call that never returns (longjmp or its
# checked form, pthread_exit, errx), directly or through the import's slot
# (-fno-plt), or in a trap: the decompiled function ends at that call, with
# its arguments, or at the trap, and never runs on into the function behind
# it, whose own calls would then show up in it.
# Usage: bash noreturn.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

# function; its last call, an extended pattern; the next function's calls.
cases=(
    "jump_back;(__)?longjmp(_chk)?\( *&resume, ;puts putc"
    "stop_thread;pthread_exit\( *[^ )];getc"
    "refuse;errx\(3L?, \"cannot %s\", ;fflush fputc"
    "give_up;asm\(\"ud2\"\);ungetc ferror"
)
for prog in noreturn32 noreturn64 noreturn64got; do
    expect_decompiled $prog jump_back stop_thread refuse give_up || continue
    for entry in "${cases[@]}"; do
        IFS=';' read -r name last next <<<"$entry"
        body=$(sed -n "/^$name(/,/^}/p" "$tmp/$prog.c")
        printf '%s\n' "$body" | grep -qE "$last" ||
            { echo "FAIL: $prog: $name does not end in a call matching '$last'"; fail=1; }
        for callee in $next; do
            if printf '%s\n' "$body" | grep -qE "\\b$callee\("; then
                echo "FAIL: $prog: $name runs on into the next function ($callee)"; fail=1
            fi
        done
    done
done

[ $fail -eq 0 ] && echo "noreturn: all checks passed"
exit $fail
