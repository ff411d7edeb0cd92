#!/usr/bin/env bash
# Level 4 on programs built with gcc -m32 -O0: calls carry their argument
# lists (a library call of printf with its format and the values the format
# asks for), procedures show their inferred parameters and locals, and a
# recursive procedure infers its own convention.
# Usage: bash level4.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
export KIVBINDIR=$(dirname "$kivcli")

decompile() {   # fixture, output file
    printf 'open %s\ndecompile -O4 %s\nquit\n' "$fixtures/$1" "$2" | "$kivcli" >"$tmp/out" 2>"$tmp/err"
    check "$1: exits 0" 0 $?
}
has() {   # name, file, extended regular expression
    grep -qE "$3" "$2" || { echo "FAIL: $1"; fail=1; }
}
proc() {   # procedure name, file: its text
    sed -n "/^$1(\$/,/^}\$/p" "$2"
}

decompile elf32_O0 "$tmp/elf.c"
c="$tmp/elf.c"
# The C library's prototypes come with the target template; printf's format
# string "%s %d %d\n" asks for three values after it.
has "printf with its format and three values" "$c" \
    '^    printf\(\(char\*\)\("%s %d %d\\n"\), \(char\*\)\("hello, reader"\), [^,]+, _t[0-9]+\);$'
has "strlen bound to its argument and result" "$c" '^    _t[0-9]+ = strlen\(.+\);$'
has "puts bound to its argument" "$c" '^    puts\(\(char\*\)\("hello, reader"\)\);$'
! grep -qE '^    (printf|puts|strlen)\(\);' "$c" || { echo "FAIL: a library call without arguments"; fail=1; }
! grep -qE '^    _push\(\(char\*\)\("(hello, reader|%s %d %d\\n)"\)\);$' "$c" ||
    { echo "FAIL: a pushed string was not bound"; fail=1; }
proc accumulate "$c" >"$tmp/accumulate"
has "accumulate: parameter _a4" "$tmp/accumulate" '^    _unknown_ _a4 +// _cfa_4$'
# The result register of the calls it makes is no parameter of its own.
check "accumulate: only _a4 between the parentheses" ")" "$(sed -n 3p "$tmp/accumulate")"
has "accumulate: local _v8" "$tmp/accumulate" '^    _unknown_ _v8; +// _cfa_fffffff8$'
has "accumulate: twice called with the local" "$tmp/accumulate" 'twice\( \*\(\(intOrPtr\*\)\(\(intOrPtr\*\)\( &_v8\)\)\)\)'

decompile procs32_O0 "$tmp/procs.c"
proc fact "$tmp/procs.c" >"$tmp/fact"
has "fact: one parameter" "$tmp/fact" '^    _unknown_ _a4 +// _cfa_4$'
has "fact: calls itself with its parameter less one" "$tmp/fact" \
    '= fact\( \*\(\(intOrPtr\*\)\(\(intOrPtr\*\)\( &_a4\)\)\) - 1\);$'
proc straight "$tmp/procs.c" >"$tmp/straight"
has "straight: two parameters" "$tmp/straight" '^    _unknown_ _a8 +// _cfa_8$'

# With debug information the declared names take the inferred slots.
decompile dwarf2_c_O0 "$tmp/dwarf.c"
sed -n '/^int measure(struct shape\* s, int scale)$/,/^}$/p' "$tmp/dwarf.c" >"$tmp/measure"
has "measure: declared local total" "$tmp/measure" '^    int total; +// _cfa_fffffff8$'
has "measure: declared local i" "$tmp/measure" '^    int i; +// _cfa_fffffff4$'
has "measure: statements use the declared names" "$tmp/measure" '\( &total\)\)\) = 0;$'
! grep -qE '_v(8|12)\b' "$tmp/measure" || { echo "FAIL: measure keeps inferred names for declared locals"; fail=1; }

exit $fail
