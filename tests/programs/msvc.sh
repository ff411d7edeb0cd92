#!/usr/bin/env bash
# Microsoft-compiled code at the default level: the msvc6.exe fixture holds
# the sequences of that compiler (exception registrations inline and through
# the run-time helpers, stack probes, the carry and constant idioms, methods
# taking this in ecx, a compared register changed before its test),
# msvcseh.exe and msvcpp.exe the same built by clang for that ABI from C and
# C++, and recompilemsvc_O0.exe clang's unoptimised code that pushes a
# scratch register to make room for a local; recompilemsvc_O2.exe reads an
# argument whole and through its low byte. Over the fixtures' own
# functions it counts
#   - stack plumbing lines (_push(, _pop(),
#   - segment text (fs:, gs:) and asm lines,
#   - calls of the stack probe (a call with the probe's size as argument),
#   - functions whose printed parameter count is not the source's,
#   - functions whose body lacks what their source returns,
# and fails when a figure is past its threshold. VERBOSE=1 lists each miss.
# The run-time helpers themselves are not counted: they are library code.
# Usage: bash msvc.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

# Thresholds at the figures reached so far (the aim: 0 everywhere): a
# change may only improve on them.
max_plumbing=0
max_segment=0
max_asm=0
max_probe_calls=0
max_param_misses=0
max_body_misses=0

export KIVBINDIR=$(cd "$(dirname "$kivcli")" && pwd)
progs="msvc6.exe msvcseh.exe msvcpp.exe recompilemsvc_O0.exe recompilemsvc_O2.exe"
for prog in $progs; do
    decompiled "$prog" || continue
    llvm-objdump -d "$fixtures/$prog" >"$tmp/$prog.dis" || { echo "FAIL: $prog: llvm-objdump"; fail=1; }
done

# fixture, symbol, parameter count, a regular expression the body must match.
table='
msvc6.exe _mask_nonzero  1 return 0 - \(_a4 != 0\);
msvc6.exe _and_nonzero   1 return 0 - \(_a4 != 0\) & 5;
msvc6.exe _below_mask    2 return 0 - .*_a4\)\) < .*_a8\)
msvc6.exe _seven         0 return 7;
msvc6.exe _low_byte      1 return +\*_a4 & 255;
msvc6.exe _big_frame     1 return .*\+ 1;
msvc6.exe _probe_frame   1 return .*\+ 2;
msvc6.exe _get_field     1 return .*__ecx \+ 4
msvc6.exe _set_field     2 __ecx \+ .* = _a4;
msvc6.exe _eh_helper_user  1 _a4 << 1;
msvc6.exe _seh_helper_user 1 _a4 \+ 3;
msvc6.exe _eh_inline     2 _a4 \+ _a8;
msvc6.exe _seh_inline    1 _a4 \* _a4;
msvc6.exe _count_digits  1 = \(\(unsigned int\)\(_[at][0-9]+\)\) (> 9|<= 9);
msvcseh.exe _divide      2 return _a4 / _a8;
msvcseh.exe _guarded_div 2 L[0-9A-F]{8}\(_a4, _a8\)
msvcseh.exe _big_local   1 return
msvcseh.exe _is_set      1 return 0 - \(_a4 != 0\);
msvcseh.exe _masked      1 _a4 != 0
msvcpp.exe ?available@Account@@QAEHH@Z  2 __ecx.* - _a4
msvcpp.exe ?deposit@Account@@QAEXH@Z    2 __ecx.* = .*__ecx.*\+ _a4;
msvcpp.exe ?withdraw@Account@@QAEXH@Z   2  - (__edi|_a4|_t[0-9]+);
msvcpp.exe ?try_withdraw@@YAHPAVAccount@@H@Z 2 return +\*_a4;
recompilemsvc_O0.exe _in_range  1 _a4 <= 7
recompilemsvc_O0.exe _is_digit  1 = _a4 < 48;
recompilemsvc_O0.exe _add_carry 2 return _v[0-9]+ \+
recompilemsvc_O0.exe _apply     2 \(_a8\) \+ 1;
recompilemsvc_O0.exe _str_span  1 return
recompilemsvc_O2.exe _low_rot   1 int _t[0-9]+;
'
plumbing=0 segment=0 asm=0 probe=0 params=0 bodies=0
miss() { [ -n "${VERBOSE:-}" ] && echo "  $1"; }
while read -r prog name count pattern; do
    [ -n "$prog" ] || continue
    at=$(grep -F " <$name>:" "$tmp/$prog.dis" | sed 's/^0*\([0-9a-f]*\) .*/\1/' | tr a-f A-F)
    [ -n "$at" ] || { echo "FAIL: no symbol $name in $prog"; fail=1; continue; }
    body=$(sed -n "/^L00$at(/,/^}/p" "$tmp/$prog.c")
    [ -n "$body" ] || { echo "FAIL: $name (L00$at) not decompiled"; fail=1; continue; }
    n=$(printf '%s\n' "$body" | grep -c '^ *\(_push\|_pop\)(')
    plumbing=$((plumbing + n)); [ "$n" -eq 0 ] || miss "$name: $n plumbing lines"
    n=$(printf '%s\n' "$body" | grep -c '[fg]s:')
    segment=$((segment + n)); [ "$n" -eq 0 ] || miss "$name: $n segment lines"
    n=$(printf '%s\n' "$body" | grep -c 'asm(')
    asm=$((asm + n)); [ "$n" -eq 0 ] || miss "$name: $n asm lines"
    n=$(printf '%s\n' "$body" | grep -cE 'L[0-9A-F]{8}\((6144|8192)\)')
    probe=$((probe + n)); [ "$n" -eq 0 ] || miss "$name: $n probe calls"
    # The parameters are the lines up to the one that closes the list.
    got=$(printf '%s\n' "$body" | sed -n '2,/^)/p' | grep -c '//')
    [ "$got" -eq "$count" ] || { params=$((params + 1)); miss "$name: $got parameters, source $count"; }
    printf '%s\n' "$body" | grep -qE -- "$pattern" || { bodies=$((bodies + 1)); miss "$name: body lacks /$pattern/"; }
done <<<"$table"

report() {   # caption, figure, maximum
    echo "$1: $2 (max $3)"
    [ "$2" -le "$3" ] || { echo "FAIL: $1 past its threshold"; fail=1; }
}
report "plumbing lines" $plumbing $max_plumbing
report "segment lines" $segment $max_segment
report "asm lines" $asm $max_asm
report "stack probe calls" $probe $max_probe_calls
report "parameter counts wrong" $params $max_param_misses
report "bodies without the source's value" $bodies $max_body_misses
exit $fail
