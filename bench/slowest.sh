#!/usr/bin/env bash
# Prints the slowest procedure of a whole-file decompilation of every fixture
# binary and of any further files named (a system library, say), slowest
# first, each with its processor time, address and name, and its file's
# procedure count and total time. kiv-slowest <file> [count] prints one
# file's slowest procedures in full.
# Usage: bash bench/slowest.sh <build dir> [file ...]
build=${1:?usage: slowest.sh <build dir> [file ...]}
shift
tool=$build/bench/kiv-slowest
[ -x "$tool" ] || { echo "slowest.sh: $tool is not executable" >&2; exit 2; }

# The binaries: the fixture directory also holds their C and assembly
# sources, resource scripts, listings and saved projects.
mapfile -t files < <(ls "$build/fixtures" | grep -v '\.\(c\|s\|h\|txt\|kpj\|rc\|res\|tab\)$' |
                     sed "s|^|$build/fixtures/|")
files+=("$@")

for f in "${files[@]}"; do
    out=$(timeout "${TIMEOUT:-600}" "$tool" "$f" 1 2>/dev/null)
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "   ?      -           $f: kiv-slowest exit status $rc"
        continue
    fi
    # "<seconds> <address> <name>" and the summary "<file>: N procedures ...".
    slowest=$(echo "$out" | head -n 1)
    summary=$(echo "$out" | tail -n 1)
    [ "$slowest" = "$summary" ] && slowest="   0.000  -"
    echo "$slowest  [$summary]"
done | sort -rn
