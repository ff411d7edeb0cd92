#!/usr/bin/env bash
# The console program's prompt loop, its options and its batch form.
# Usage: bash kivcli.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fail=0
check() {   # name, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"
        fail=1
    fi
}

out=$(printf 'foo\nquit\n' | "$kivcli"; echo "rc=$?")
check "unknown command" $'KIV> foo: command not found.\n\nKIV> rc=0' "$out"

out=$(printf '\nquit\n' | "$kivcli")
check "empty line" $'KIV> : command not found.\n\nKIV> ' "$out"

out=$(printf 'quit\r\nfoo\n' | "$kivcli")
check "quit with CR LF ends" 'KIV> ' "$out"

out=$(printf 'quit \n' | "$kivcli"; echo "rc=$?")
check "quit with a blank is a command" $'KIV> quit: command not found.\n\nKIV> rc=0' "$out"

out=$(printf 'help' | "$kivcli"; echo "rc=$?")
check "help prints only its empty line; end of input ends" $'KIV> \nKIV> rc=0' "$out"

out=$("$kivcli" </dev/null; echo "rc=$?")
check "no arguments: prompt at once" 'KIV> rc=0' "$out"

# The server application object (never started) still runs the prompt loop;
# "-e" and its value belong to it, and unknown options are ignored.
out=$(printf 'foo\nquit\n' | "$kivcli" -q -x -s -e 6000; echo "rc=$?")
check "options -q -s -e" $'KIV> foo: command not found.\n\nKIV> rc=0' "$out"

# A line longer than 510 characters is read as two lines.
long=$(printf 'x%.0s' $(seq 515))
out=$(printf '%s\n' "$long" | "$kivcli" | grep -c 'command not found')
check "long line read in two parts" 2 "$out"

# Batch form with a binary that cannot be opened: a message on standard
# error, a non-zero status, no prompt.
err=$("$kivcli" -x /nonexistent x.c 2>&1 >/dev/null </dev/null); rc=$?
[ $rc -ne 0 ] || { echo "FAIL: batch open of a missing file exited 0"; fail=1; }
[ -n "$err" ] || { echo "FAIL: batch open of a missing file wrote nothing on standard error"; fail=1; }
out=$("$kivcli" /nonexistent x.c 2>/dev/null </dev/null)
case "$out" in *"KIV> "*) echo "FAIL: batch failure fell into the prompt"; fail=1 ;; esac

# Only a binary: the failure is reported and the prompt follows.
out=$(printf 'quit\n' | "$kivcli" -q /nonexistent 2>/dev/null; echo "rc=$?")
case "$out" in *"KIV> rc=0") ;; *) echo "FAIL: open without output name did not prompt: $out"; fail=1 ;; esac

exit $fail
