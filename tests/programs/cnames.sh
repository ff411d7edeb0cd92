#!/usr/bin/env bash
# Symbol names print as C identifiers in decompiled C: no procedure fails to
# compile for a name holding a dot, an at sign or a question mark.
# Usage: bash cnames.sh <kivcli> <fixture dir>
exec python3 "$(dirname "${BASH_SOURCE[0]}")/cnames.py" "$1" "$2"
