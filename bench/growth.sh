#!/usr/bin/env bash
# Prints, for each file, the size of its code, the CPU time kivcli takes to
# open and analyse it, that time per KB of code, and its ratio to "objdump -d"
# on the same file, measured in the same run (best of N runs each).
# Usage: bash bench/growth.sh <kivcli> <runs> <file>...
kivcli=${1:?usage: growth.sh <kivcli> <runs> <file>...}
runs=${2:?usage: growth.sh <kivcli> <runs> <file>...}
shift 2
here=$(dirname "$0")
printf "%-44s %9s %9s %9s %8s %7s\n" file "code KB" "kiv s" "obj s" "ms/KB" ratio
for file in "$@"; do
    kb=$(size -A "$file" 2>/dev/null | awk '$1 ~ /^\.(text|init|fini|plt)/ { s += $2 } END { printf "%.0f", s / 1024 }')
    line=$(bash "$here/ratio.sh" "$kivcli" "$file" "$runs")
    kiv=$(sed -n 's/.*kivcli open \([0-9.]*\) s.*/\1/p' <<<"$line")
    obj=$(sed -n 's/.*objdump -d \([0-9.]*\) s.*/\1/p' <<<"$line")
    awk -v f="$file" -v kb="$kb" -v k="$kiv" -v o="$obj" 'BEGIN {
        printf "%-44s %9d %9.3f %9.3f %8.2f %6.1fx\n", f, kb, k, o, (kb > 0 ? 1000 * k / kb : 0), (o > 0 ? k / o : 0) }'
done
