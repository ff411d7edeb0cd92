#!/usr/bin/env bash
# kivcli opening binaries: the whole-file analysis with its status lines,
# a missing file and a file that no reader recognises.
# Usage: bash open.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

# The procedures of a program: its function symbols in code and every
# direct call target, as binutils sees them.
expected_procs() {
    { nm "$1" | awk 'tolower($2) == "t" {print $1}'
      objdump -d "$1" | awk '$0 ~ /\tcall +[0-9a-f]+ </ {for (i = 1; i <= NF; i++) if ($i == "call") print $(i + 1)}'
    } | sed 's/^0*//' | sort -u | wc -l
}

prog=$fixtures/elf32_O2
"$kivcli" "$prog" </dev/null >"$tmp/out" 2>"$tmp/err"
check "analysis exits 0" 0 $?
for line in "Matching signatures..." "Separating code and data..." "Resolving indirect jumps..." \
            "Resolving constants and strings..." "Discovering unreached functions..." \
            "Computing call tree..." "Computing calling conventions..." \
            "Computing label cross-references..." "File analysis complete."; do
    grep -qxF "$line" "$tmp/out" || { echo "FAIL: no status line '$line'"; fail=1; }
done
grep -qE '^Elapsed time: [0-9]+ sec\.$' "$tmp/out" || { echo "FAIL: no elapsed time line"; fail=1; }
stats=$(grep -E '^[0-9]+ Procs, [0-9]+ Labels, [0-9]+ Branches, [0-9]+ / [0-9]+ kB covered$' "$tmp/out" | tail -1)
check "procedures found" "$(expected_procs "$prog")" "${stats%% Procs*}"

# A program with several hundred kilobytes of library code.
"$kivcli" "$fixtures/elf32_static" </dev/null >"$tmp/out" 2>"$tmp/err"
check "static program exits 0" 0 $?
grep -qxF "File analysis complete." "$tmp/out" || { echo "FAIL: static program not analysed"; fail=1; }

# Status lines written to a file wait in the buffer, but not where they
# share the file with the error output: the reader's message about the
# missing debugging data comes after the first statistics line, set before
# the reader runs.
"$kivcli" "$fixtures/control32" </dev/null >"$tmp/both" 2>&1
started=$(grep -n "kB covered$" "$tmp/both" | head -1 | cut -d: -f1)
message=$(grep -n "no .debug_info section" "$tmp/both" | head -1 | cut -d: -f1)
[ -n "$started" ] && [ -n "$message" ] && [ "$started" -lt "$message" ] ||
    { echo "FAIL: status and error lines out of order ($started, $message)"; fail=1; }

# A missing file: the message on standard error, and the prompt follows.
printf 'open %s/none\nquit\n' "$tmp" | "$kivcli" >"$tmp/out" 2>"$tmp/err"
check "missing file message" "$tmp/none: cannot open file" "$(cat "$tmp/err")"

# Random bytes open raw: no error, and the analysis does not run.
head -c 4096 /dev/urandom >"$tmp/noise"
printf 'open %s/noise\nquit\n' "$tmp" | "$kivcli" >"$tmp/out" 2>"$tmp/err"
check "raw file opens without error" "" "$(cat "$tmp/err")"
grep -q "Matching signatures" "$tmp/out" && { echo "FAIL: raw file was analysed"; fail=1; }

exit $fail
