#!/usr/bin/env bash
# 64-bit results and arguments in register pairs on the 32-bit processors:
# pairs.py compiles the decompiled functions of the pairs fixtures again and
# compares their results with the originals'.
# Usage: bash pairs.sh <kivcli> <fixture dir>
exec python3 "$(dirname "${BASH_SOURCE[0]}")/pairs.py" "$1" "$2"
