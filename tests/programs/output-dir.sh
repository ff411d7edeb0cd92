#!/usr/bin/env bash
# A relative output name goes to the output directory beside bin/, whatever
# the working directory, and the build makes that directory.
# Usage: bash output-dir.sh <kivcli> <fixture dir>
source "$(dirname "$0")/lib.bash"

kivcli=$(realpath "$kivcli"); fixtures=$(realpath "$fixtures")
outdir=$(cd "$(dirname "$kivcli")/.." && pwd)/output
name="rel-$$.c"
out=$(cd "$tmp" && env -u KIVBINDIR "$kivcli" "$fixtures/sample32" "$name" </dev/null 2>&1); rc=$?
check "exit status" 0 "$rc"
if grep -q '^main(' "$outdir/$name" 2>/dev/null; then :; else
    echo "FAIL: no $outdir/$name with main in it; kivcli said:"; printf '%s\n' "$out" | tail -3; fail=1
fi
[ ! -e "$tmp/../output/$name" ] || { echo "FAIL: written beside the working directory"; fail=1; }
rm -f "$outdir/$name"

exit $fail
