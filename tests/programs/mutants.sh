#!/usr/bin/env bash
# kivcli on damaged binaries: mutants of an ELF, a PE and a Mach-O fixture
# (a few bytes overwritten, half of them in the headers) are decompiled
# whole. A mutant fails the check when kivcli dies of a signal, prints a
# sanitizer report, runs into the 60-second limit (four times that under
# the sanitizers), or takes more processor time than three times its
# seed's plus a floor for start-up and a loaded machine (one second, two
# under the sanitizers). The mutants are the same
# on every run. A sanitizer build runs 100 mutants of each fixture, a plain
# build 20; KIV_MUTANTS overrides.
# Usage: bash mutants.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"

count=20 floor=1000
ldd "$kivcli" 2>/dev/null | grep -q 'libasan\|libubsan' && count=100 floor=2000
count=${KIV_MUTANTS:-$count}

# Mutants known to take longer than the bound: a damaged header turns the
# zero-filled rest of a section into code, and the decompilation of that
# code grows faster than its size. They are reported, not failed, until the
# decompiler is fast enough on them; one that keeps within the bound again
# is reported so that it can come off the list.
slow_list=" pe32.dll:82 macho64_exe:15 macho64_exe:35 macho64_exe:41 macho64_exe:81 macho64_exe:85 "

# Processor time of one whole-file decompilation in milliseconds, in $ms;
# its exit status in $rc and what it wrote to standard error in $tmp/err.
run() {   # binary
    local TIMEFORMAT='%3U %3S' user sys
    { time timeout $((60 * scale)) "$kivcli" "$1" "$tmp/out.c" </dev/null >/dev/null 2>"$tmp/err"; } 2>"$tmp/time"
    rc=$?
    read -r user sys <"$tmp/time"
    ms=$(( 10#${user/./} + 10#${sys/./} ))
}

# Overwrites `changes` bytes of the file with values drawn from RANDOM.
mutate() {   # file, size, changes
    local file=$1 size=$2 i offset byte
    for ((i = 0; i < $3; i++)); do
        offset=$(( ((RANDOM << 15) | RANDOM) % size ))
        ((i % 2 == 0 && size > 512)) && offset=$((offset % 512))
        byte=$(printf '\\x%02x' $((RANDOM % 256)))
        printf "$byte" | dd of="$file" bs=1 seek=$offset conv=notrunc status=none
    done
}

for seed in elf32_O2 pe32.dll macho64_exe; do
    run "$fixtures/$seed"
    check "$seed: seed decompiles" 0 "$rc"
    seedms=$ms limit=$((3 * ms + floor))
    size=$(stat -c %s "$fixtures/$seed")
    slowest=0
    for ((m = 1; m <= count; m++)); do
        RANDOM=$m
        cp "$fixtures/$seed" "$tmp/mutant"
        mutate "$tmp/mutant" "$size" $((1 + RANDOM % 8))
        run "$tmp/mutant"
        ((ms > slowest)) && slowest=$ms
        problem=
        if ((rc == 124)); then problem="ran into the 60-second limit"
        elif ((rc >= 128)); then problem="died of signal $((rc - 128))"
        elif grep -q 'Sanitizer\|runtime error:' "$tmp/err"; then problem="sanitizer report"
        elif ((ms > limit)) && [[ $slow_list != *" $seed:$m "* ]]; then
            problem="took ${ms} ms, over the ${limit} ms bound"
        elif ((ms > limit)); then
            echo "$seed mutant $m: took ${ms} ms, over the ${limit} ms bound (listed as slow)"
        elif [[ $slow_list == *" $seed:$m "* ]]; then
            echo "$seed mutant $m: listed as slow but took ${ms} ms, within the ${limit} ms bound"
        fi
        if [ -n "$problem" ]; then
            echo "FAIL: $seed mutant $m: $problem"
            grep -m5 'Sanitizer\|runtime error:\|#[0-3] ' "$tmp/err"
            cp "$tmp/mutant" "${TMPDIR:-/tmp}/kiv-mutant-$seed-$m"
            echo "  kept as ${TMPDIR:-/tmp}/kiv-mutant-$seed-$m"
            fail=1
        fi
    done
    echo "$seed: $count mutants, seed $seedms ms, slowest mutant $slowest ms, bound $limit ms"
done
exit $fail
