#!/usr/bin/env bash
# kivcli keeping the user's corrections: a project saved with its corrections
# loads again and saves to the same text; "trace" writes a log where told.
# Usage: bash project.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

prog=$fixtures/walker32_O2
main=0x$(nm "$prog" | awk '$3 == "main" {print toupper($1)}')
{
    echo "add-code-label -a $main tolvar_mark"
    echo "add-comment $main checked by hand"
    echo "def-func int tolvar_proto(int a);"
    echo "def-cpu mips"
    echo "save-project $tmp/first.kpj"
    echo "trace $tmp/trace.log"
    echo "load-project $tmp/first.kpj"
    echo "trace"
    echo "save-project $tmp/second.kpj"
} | "$kivcli" -q "$prog" >"$tmp/out" 2>"$tmp/err"
check "kivcli exits 0" 0 $?

grep -qF "KIV> Unknown CPU name: mips" "$tmp/out" || { echo "FAIL: no unknown-CPU answer"; fail=1; }
grep -qxF "Valid names are: x86_64, x86, MIPS, MIPSLE, PowerPC, m68k, Sparc, ARM" "$tmp/out" ||
    { echo "FAIL: no list of CPU names"; fail=1; }

check "open line" "open -z $prog" "$(sed -n 2p "$tmp/first.kpj")"
for line in "add-code-label -z $main tolvar_mark" "add-comment -z $main checked by hand" \
            "def-func -z int tolvar_proto(int a);"; do
    grep -qxF "    $line" "$tmp/first.kpj" || { echo "FAIL: '$line' not saved"; fail=1; }
done
grep -qE '^     jumptbls -z -j 0x[0-9A-F]{8} -t 0x[0-9A-F]{8} -m a4 -n [0-9]+ -f ' "$tmp/first.kpj" ||
    { echo "FAIL: no jump table saved"; fail=1; }
check "project saved again unchanged" "$(cat "$tmp/first.kpj")" "$(cat "$tmp/second.kpj")"
grep -q "^Analyzing '$prog'" "$tmp/trace.log" || { echo "FAIL: the loaded project's analysis is not traced"; fail=1; }

exit $fail
