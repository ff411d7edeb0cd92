#!/usr/bin/env bash
# Control flow in the decompiled text of the flow fixtures (i386 and x86-64,
# ELF and PE, -O0 and -O2): every switch with all its cases, every function
# symbol a procedure, tail calls as calls, a procedure at address 0 of an
# object file, and few gotos.
# Usage: bash flow.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

# The lines of one procedure, from its name to its closing brace.
body() {   # file, name
    awk -v n="$2" '$0 ~ "^_?" n "\\(" {on = 1} on {print} on && /^}/ {exit}' "$1"
}

# Switch functions and the cases their tables hold besides the default.
switches="sw8:8 sparse:6 loop_switch:6 run:8"
functions="sw4 sw8 sw20 sparse loop_switch run twice negate apply apply_fn find_pair first_match grade main"
declare -A gotos procs
for level in O0 O2; do
    gotos[$level]=0
    procs[$level]=0
    for kind in flow32 flow64 flowpe32 flowpe64; do
        prog=${kind}_$level
        [[ $kind == flowpe* ]] && prog=$prog.exe
        out="$tmp/$prog.c"
        timeout 120 "$kivcli" "$fixtures/$prog" "$out" </dev/null >/dev/null 2>&1
        check "$prog: exit status" 0 $?
        list=$switches
        [ $level = O0 ] && list="$list sw20:20"
        for entry in $list; do
            name=${entry%%:*}
            text=$(body "$out" "$name")
            cases=$(printf '%s\n' "$text" | grep -cE '^ +case [0-9a-fx]+:$')
            check "$prog: $name has one switch" 1 "$(printf '%s\n' "$text" | grep -c ' switch(')"
            check "$prog: $name cases" "${entry##*:}" "$cases"
        done
        # A switch selects on the index, never on the table entry it reads.
        grep -E '^ +switch\(.*(\* [248] \+|&M[0-9A-F]+)' "$out" &&
            { echo "FAIL: $prog: a switch on a table entry"; fail=1; }
        # A tail call through a pointer is a call and a return, no goto.
        text=$(body "$out" apply_fn)
        printf '%s\n' "$text" | grep -q 'goto' && { echo "FAIL: $prog: apply_fn keeps a goto"; fail=1; }
        printf '%s\n' "$text" | grep -qE '^ +return' || { echo "FAIL: $prog: apply_fn does not return"; fail=1; }
        # Both pointer calls return their callee's value: at -O2 tail jumps,
        # at -O0 calls followed by the return.
        for name in apply apply_fn; do
            body "$out" "$name" | grep -qE '^ +return .*\)\(' ||
                { echo "FAIL: $prog: $name does not return its callee's value"; fail=1; }
        done
        # apply_fn calls the pointer it is given, apply the word its table
        # holds: a call through a register is no call through a load.
        printf '%s\n' "$text" | grep -q ' \*((' && { echo "FAIL: $prog: apply_fn calls through a load"; fail=1; }
        body "$out" apply | grep -qE '\((int|long long) \(\*\)\(\)\) \*\(\(' || { echo "FAIL: $prog: apply does not load its table entry"; fail=1; }
        # Every function of the source is a procedure, also those that only
        # a pointer reaches.
        for name in $functions; do
            text=$(body "$out" "$name")
            [ -n "$text" ] || { echo "FAIL: $prog: no procedure $name"; fail=1; continue; }
            procs[$level]=$((procs[$level] + 1))
            gotos[$level]=$((gotos[$level] + $(printf '%s\n' "$text" | grep -c 'goto ')))
        done
        # run's stack array, indexed from several offsets at -O2, is one
        # local whose address the code takes, never the stack or frame
        # register.
        check "$prog: run's stack array" "1" \
            "$(body "$out" run | grep -oE '&_v[0-9]+|__[er][sb]p\b' | sort -u | wc -l | tr -d ' ')"
        body "$out" run | grep -qE '__[er][sb]p\b' && { echo "FAIL: $prog: run reads its stack through a register"; fail=1; }
        # No label twice in a procedure, nothing after a return or goto in
        # the same list (a compound statement may hold a label).
        awk '/^[A-Za-z_][A-Za-z0-9_]*\(/ {delete seen} /^L[0-9]+:$/ {if (seen[$0]++) print FILENAME ": " $0 " twice"}' "$out" |
            grep . && { echo "FAIL: $prog: a label is printed twice"; fail=1; }
        awk '{ind = match($0, /[^ ]/)} prev && ind == previnding && $0 !~ /^ *(L[0-9]+:|case |default:|}|do \{|while\(|for\(|if\(|switch\()/ {print; bad = 1}
             {prev = ($0 ~ /^ *(return|goto|break;|continue;)/); previnding = ind} END {exit bad}' "$out" >/dev/null ||
            { echo "FAIL: $prog: a statement follows a return or goto"; fail=1; }
    done
done

# A call of a function that does not return ends its path: mingw's
# __report_error ends with its call of abort (through the import stub) and
# does not run on into the next function; nor does mark_section_writable,
# whose calls of __report_error do not return either.
for prog in flowpe32_O2.exe flowpe64_O2.exe flowpe64_O0.exe; do
    text=$(body "$tmp/$prog.c" "_+report_error")
    check "$prog: __report_error ends with abort" "_*abort();" \
        "$(printf '%s\n' "$text" | tail -2 | head -1 | sed 's/^ *//; s/^_*abort/_*abort/')"
    printf '%s\n' "$text" | grep -q 'goto' && { echo "FAIL: $prog: __report_error keeps a goto"; fail=1; }
    body "$tmp/$prog.c" "_?mark_section_writable" | grep -q 'Unknown pseudo relocation' &&
        { echo "FAIL: $prog: mark_section_writable runs on into the next function"; fail=1; }
done

# On x86-64 a function declared to return a pointer leaves it in rax, and
# the call's value is that: mingw's exception filter tests what signal
# returns.
for prog in flowpe64_O0.exe flowpe64_O2.exe; do
    body "$tmp/$prog.c" _gnu_exception_handler | grep -qE '^ +_t[0-9]+ = signal\(' ||
        { echo "FAIL: $prog: the value signal returns is lost"; fail=1; }
done

# A case that only jumps to another case's body shares it: no case is a
# lone goto.
for prog in flowpe32_O2.exe flowpe64_O2.exe; do
    grep -A1 -E '^ +case [0-9]+:$' "$tmp/$prog.c" | grep -qE '^ +goto L[0-9]+;$' &&
        { echo "FAIL: $prog: a case only jumps to another"; fail=1; }
done

# i386 position-independent code reads its tables relative to the global
# offset table, whose address a call of a "get PC" thunk forms (in the
# path to the jump, or at the procedure's entry for a switch in a loop).
for entry in O0:sw8:8 O0:sparse:6 O0:sw20:20 O0:loop_switch:6 O0:run:8 O2:sw8:8 O2:sparse:6 O2:loop_switch:6 O2:run:8; do
    IFS=: read -r level name count <<<"$entry"
    prog=flowpie32_$level
    [ -f "$tmp/$prog.c" ] || timeout 120 "$kivcli" "$fixtures/$prog" "$tmp/$prog.c" </dev/null >/dev/null 2>&1
    text=$(body "$tmp/$prog.c" "$name")
    check "$prog: $name has one switch" 1 "$(printf '%s\n' "$text" | grep -c ' switch(')"
    check "$prog: $name cases" "$count" "$(printf '%s\n' "$text" | grep -cE '^ +case [0-9a-fx]+:$')"
done

# Gotos per procedure over the fixtures' own functions, in hundredths.
for level in O0 O2; do
    rate=$((100 * gotos[$level] / procs[$level]))
    echo "$level: ${gotos[$level]} gotos in ${procs[$level]} procedures"
    limit=4
    [ $level = O2 ] && limit=15
    [ $rate -le $limit ] || { echo "FAIL: $level: $rate/100 gotos per procedure, at most $limit/100"; fail=1; }
done

# The fixtures' own procedures compile as C on their own (gcc -fsyntax-only):
# no register the output never declares, no call of an integer.
python3 "$(dirname "${BASH_SOURCE[0]}")/flowsyntax.py" "$tmp" 112 || fail=1

# An object file's first function lies at address 0.
out="$tmp/flowcoff.c"
timeout 120 "$kivcli" "$fixtures/flowcoff.o" "$out" </dev/null >/dev/null 2>&1
check "object: exit status" 0 $?
grep -q '^{// addr = 0x00000000$' "$out" || { echo "FAIL: object: no procedure at address 0"; fail=1; }

# A jump whose table cannot be read keeps its goto and says why.
addr=$(objdump -d --no-show-raw-insn "$fixtures/flow32_O2" | awk '/<apply_fn>:/ {on = 1} on && /jmp +\*%/ {sub(":", "", $1); print $1; exit}')
printf 'jumptbls -j 0x%s -t 0 -m a4 -n 1\nkiv apply_fn\nquit\n' "$addr" |
    timeout 60 "$kivcli" -q "$fixtures/flow32_O2" >"$tmp/unread" 2>/dev/null
grep -q 'Jump table not read' "$tmp/unread" || { echo "FAIL: an unread table is not reported"; fail=1; }

exit $fail
