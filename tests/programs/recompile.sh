#!/usr/bin/env bash
# The decompiled text means what the machine code does: recompile.py
# compiles each decompiled function of the recompile fixtures again and
# compares its results with the original's.
# Usage: bash recompile.sh <kivcli> <fixture dir>
exec python3 "$(dirname "${BASH_SOURCE[0]}")/recompile.py" "$1" "$2"
