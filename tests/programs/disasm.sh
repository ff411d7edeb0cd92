#!/usr/bin/env bash
# "dis" and "hd" through kivcli -q against objdump and xxd on the same file.
# Usage: bash disasm.sh <kivcli> <fixture dir>
set -u
kivcli=$1
fix=$2/sample32
fail=0
main=$(nm "$fix" | awk '$3 == "main" {print toupper($1)}')
[ -n "$main" ] || { echo "FAIL: no main in $fix"; exit 1; }

# Address, bytes and branch target of each listed instruction.
mine=$(printf 'dis -l 30 main\nquit\n' | "$kivcli" -q "$fix" 2>/dev/null |
    awk '$1 ~ /^[0-9A-F]+:$/ && $2 ~ /^0x[0-9A-F]+:$/ {
        target = ""
        if ($4 ~ /^(j|call)/ && $5 ~ /^L[0-9A-F]+$/) target = substr($5, 2)
        print substr($2, 3, 8), $3, target }')
count=$(printf '%s\n' "$mine" | grep -c .)
if [ "$count" -lt 20 ]; then
    echo "FAIL: dis listed $count instructions"; fail=1
fi
theirs=$(objdump -d -M intel --insn-width=16 --start-address=0x$main "$fix" |
    awk -F'\t' 'function pad(s) { while (length(s) < 8) s = "0" s; return s }
        /^ *[0-9a-f]+:\t/ {
        address = $1; sub(/^ */, "", address); sub(/:$/, "", address)
        bytes = $2; gsub(/ /, "", bytes)
        split($3, words, " "); target = ""
        if (words[1] ~ /^(j|call)/ && words[2] ~ /^[0-9a-f]+$/) target = pad(words[2])
        printf "%s %s %s\n", toupper(pad(address)), toupper(bytes), toupper(target) }' |
    sed 's/ *$//' | head -n "$count")
mine=$(printf '%s\n' "$mine" | sed 's/ *$//')
if [ "$mine" != "$theirs" ]; then
    echo "FAIL: dis differs from objdump"; diff <(echo "$mine") <(echo "$theirs"); fail=1
fi

# The bytes at main in each word size and byte order, as xxd groups them.
# The first instruction line gives main's file offset.
offset=$(printf 'dis -l 10 main\nquit\n' | "$kivcli" -q "$fix" 2>/dev/null |
    awk '$2 == "0x'"$main"':" {print substr($1, 1, 8); exit}')
[ -n "$offset" ] || { echo "FAIL: no offset of main in the listing"; exit 1; }
for size in 1 2 4 8; do
    for order in l b; do
        got=$(printf 'hd -x %s -e %s -l 2 -a 0x%s\nquit\n' $size $order "$main" |
            "$kivcli" -q "$fix" 2>/dev/null | awk '/^data:/ {sub(/^data: */, ""); print; exit}')
        little=""; [ $order = l ] && [ $size -gt 1 ] && little=-e
        want=$(xxd $little -g $size -s 0x$offset -l 16 "$fix" | head -1 |
            cut -d' ' -f2- | sed 's/  .*//' | tr 'a-f' 'A-F' | tr -s ' ')
        if [ "$got" != "$want" ]; then
            echo "FAIL: hd -x $size -e $order"; echo "  hd:  $got"; echo "  xxd: $want"; fail=1
        fi
    done
done
exit $fail
