# The common start of the program checks, sourced by each of them: the
# arguments (<kivcli> <fixture dir>), the failure flag the check ends with,
# check, and a temporary directory that goes when the check exits.
set -u
kivcli=$1
fixtures=$2
fail=0
check() {   # name, expected, actual
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"
        fail=1
    fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
