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
# A sanitizer build runs several times slower: its time limits are longer.
scale=1
ldd "$kivcli" 2>/dev/null | grep -q 'libasan\|libubsan' && scale=4

# The checks of a processor's programs. The first `count` listed lines at
# `symbol` in a fixture hold each of the texts.
expect_listing() {   # fixture, symbol, count, texts...
    local fix=$1 symbol=$2 count=$3 listing text
    shift 3
    listing=$(printf 'dis -l %s %s\nquit\n' "$count" "$symbol" | timeout $((60 * scale)) "$kivcli" -q "$fixtures/$fix" 2>/dev/null)
    for text in "$@"; do
        printf '%s\n' "$listing" | grep -qF "$text" || { echo "FAIL: listing lacks '$text'"; fail=1; }
    done
}
# None of the first `count` listed lines at `symbol` matches the pattern.
reject_listing() {   # fixture, symbol, count, extended pattern
    local listing
    listing=$(printf 'dis -l %s %s\nquit\n' "$3" "$2" | timeout $((60 * scale)) "$kivcli" -q "$fixtures/$1" 2>/dev/null)
    ! printf '%s\n' "$listing" | grep '^ 0' | grep -E "$4" ||
        { echo "FAIL: $1: $2 lists a line matching '$4'"; fail=1; }
}
# The whole fixture decompiled into $tmp/<fixture>.c; false, with the
# failure noted, when kivcli does not finish well.
decompiled() {   # fixture
    local rc
    timeout $((120 * scale)) "$kivcli" "$fixtures/$1" "$tmp/$1.c" </dev/null >"$tmp/out" 2>&1
    rc=$?
    [ $rc -eq 0 ] || { echo "FAIL: $1: kivcli exit status $rc"; fail=1; return 1; }
}
# The whole fixture decompiles into $tmp/<fixture>.c with each named
# procedure present and no exception.
expect_decompiled() {   # fixture, procedure names...
    local prog=$1 name
    shift
    decompiled "$prog" || return
    for name in "$@"; do
        grep -q "^$name(" "$tmp/$prog.c" || { echo "FAIL: $prog: no procedure $name"; fail=1; }
    done
    if grep -q 'Exception' "$tmp/$prog.c"; then echo "FAIL: $prog: exception in output"; fail=1; fi
}
# A line of the procedure's text in the decompiled fixture matches the
# extended pattern; otherwise the message fails the check.
expect_in_procedure() {   # fixture, procedure, extended pattern, message
    sed -n "/^$2(/,/^}/p" "$tmp/$1.c" | grep -qE "$3" || { echo "FAIL: $1 $2: $4"; fail=1; }
}
