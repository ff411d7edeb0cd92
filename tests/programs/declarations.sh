#!/usr/bin/env bash
# The decompiled functions of the recompile fixtures compile as C on their
# own, and no procedure declares a local its body does not use.
# Usage: bash declarations.sh <kivcli> <fixture dir>
exec python3 "$(dirname "${BASH_SOURCE[0]}")/declarations.py" "$1" "$2"
