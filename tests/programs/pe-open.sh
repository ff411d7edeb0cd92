#!/usr/bin/env bash
# kivcli opens mingw-w64 images as PE files and its analysis finds their
# procedures.
# Usage: bash pe-open.sh <kivcli> <fixture dir>
set -u
kivcli=$1 fixtures=$2
fail=0
for f in pe32.exe:x86:32 pe64.exe:x86_64:64; do
    IFS=: read -r name cpu model <<<"$f"
    out=$(printf 'quit\n' | "$kivcli" "$fixtures/$name" 2>&1)
    case "$out" in
    *"Analyzing '$fixtures/$name' as a $cpu $model PECOFF binary file."*) ;;
    *) echo "FAIL: $name not analysed as PE: $out"; fail=1 ;;
    esac
    case "$out" in
    *"Cannot open shared library 'KERNEL32.dll'."*"File analysis complete."*) ;;
    *) echo "FAIL: $name: no library list or no end of analysis: $out"; fail=1 ;;
    esac
    # The last status line counts the procedures the analysis found.
    procs=$(printf '%s\n' "$out" | grep -o '^[0-9]* Procs' | tail -1)
    case "$procs" in
    ""|"0 Procs") echo "FAIL: $name: no procedures found: $procs"; fail=1 ;;
    esac
done
exit $fail
