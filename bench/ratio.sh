#!/usr/bin/env bash
# Prints the CPU time (user + system) kivcli takes to open and analyse a
# file next to the time "objdump -d" takes to list the same file, measured
# in the same run, and their ratio. The best of N runs of each is kept.
# Usage: bash bench/ratio.sh <kivcli> <file> [runs]
kivcli=${1:?usage: ratio.sh <kivcli> <file> [runs]}
file=${2:?usage: ratio.sh <kivcli> <file> [runs]}
runs=${3:-3}
[ -x "$kivcli" ] || { echo "ratio.sh: $kivcli is not executable" >&2; exit 2; }
[ -f "$file" ] || { echo "ratio.sh: $file not found" >&2; exit 2; }

# The CPU seconds of one run of the command.
cpu_seconds() {
    local TIMEFORMAT='%U %S' t
    t=$( { time "$@" </dev/null >/dev/null 2>&1; } 2>&1 )
    awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}

best() {
    local b="" s
    for ((i = 0; i < runs; i++)); do
        s=$(cpu_seconds "$@")
        if [ -z "$b" ] || awk -v s="$s" -v b="$b" 'BEGIN { exit !(s < b) }'; then b=$s; fi
    done
    echo "$b"
}

kiv=$(best "$kivcli" "$file")
obj=$(best objdump -d "$file")
awk -v k="$kiv" -v o="$obj" -v f="$file" 'BEGIN {
    printf "%s: kivcli open %.3f s CPU, objdump -d %.3f s CPU, ratio %.1fx\n", f, k, o, (o > 0 ? k / o : 0) }'
