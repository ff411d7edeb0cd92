#!/usr/bin/env bash
# kivcli's ARM listing against objdump's: on .text of each ARM fixture,
# outside the data marked by `$d` mapping symbols, the mnemonic of every
# word must agree once both are brought to one form (condition removed,
# stack and shift aliases named by the word's own form); inside it, every
# word must be listed as the same ".word". Prints the agreement and fails
# below the figure reached so far.
# Usage: bash armlisting.sh <kivcli> <fixture dir>
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
minimum=100.0
objdump=arm-linux-gnueabi-objdump
command -v $objdump >/dev/null || { echo "FAIL: $objdump missing"; exit 1; }

for fix in arminsns_O1 arminsns_O2 recompilearm_O0 recompilearm_O2 imports_arm armwide_O0 armwide_O2; do
    bin=$fixtures/$fix
    read -r start size < <(readelf -SW "$bin" | awk '{for (i = 1; i < NF; i++) if ($i == ".text") {print $(i+2), $(i+4); exit}}')
    [ -n "${start:-}" ] || { echo "FAIL: $fix: no .text"; fail=1; continue; }
    printf 'dis -l %d 0x%s\nquit\n' $((0x$size / 2 + 64)) "$start" |
        timeout 60 "$kivcli" -q "$bin" 2>/dev/null >"$tmp/$fix.kiv"
    $objdump -d -j .text "$bin" >"$tmp/$fix.obj"
    readelf -sW "$bin" | awk '$8 ~ /^\$[adt]$/ {print $2, $8}' >"$tmp/$fix.map"
    echo "$start $size" >"$tmp/$fix.text"
done

python3 - "$tmp" "$minimum" arminsns_O1 arminsns_O2 recompilearm_O0 recompilearm_O2 imports_arm armwide_O0 armwide_O2 <<'PY' || fail=1
import re, sys
tmp, minimum, fixtures = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
CONDITIONS = [["eq"], ["ne"], ["cs", "hs"], ["cc", "lo"], ["mi"], ["pl"], ["vs"], ["vc"],
              ["hi"], ["ls"], ["ge"], ["lt"], ["gt"], ["le"], [], []]
MODES = {"ldmia": "ldm", "ldmfd": "ldm", "ldmed": "ldmib", "ldmfa": "ldmda", "ldmea": "ldmdb",
         "stmia": "stm", "stmea": "stm", "stmfa": "stmib", "stmed": "stmda", "stmfd": "stmdb",
         "swi": "svc", "nop": "mov"}
SHIFTS = ("lsl", "lsr", "asr", "ror", "rrx")

def canonical(mnemonic, word):
    m = mnemonic.lower()
    for c in CONDITIONS[word >> 28]:
        at = m.find(c, 1)
        if at > 0:
            m = m[:at] + m[at + 2:]
            break
    block = (word >> 25) & 7 == 4
    if m == "push":
        return "stmdb" if block else "str"
    if m == "pop":
        return "ldm" if block else "ldr"
    if m.rstrip("s") in SHIFTS:
        return "movs" if word >> 20 & 1 else "mov"
    if m == "adr":
        return "add" if (word >> 21) & 15 == 4 else "sub"
    return MODES.get(m, m)

total = agree = pools = pool_faults = 0
for fix in fixtures:
    start, size = (int(x, 16) for x in open(f"{tmp}/{fix}.text").read().split())
    marks = sorted((int(a, 16), k) for a, k in (l.split() for l in open(f"{tmp}/{fix}.map")))
    def is_code(address):
        kind = "$a"
        for at, k in marks:
            if at > address:
                break
            kind = k
        return kind == "$a"
    ours = {}
    for line in open(f"{tmp}/{fix}.kiv", errors="replace"):
        m = re.match(r"\s*[0-9A-F]{8}:\s+0x([0-9A-F]{8}):\s+([0-9A-F]{8})\s+(\S+)(?:\s+(?:0x|[A-Z])([0-9A-F]{8}))?", line)
        if m:
            ours[int(m.group(1), 16)] = (m.group(3), m.group(4))
    for line in open(f"{tmp}/{fix}.obj"):
        m = re.match(r"\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+)", line)
        if not m:
            continue
        address, word = int(m.group(1), 16), int(m.group(2), 16)
        if not start <= address < start + size:
            continue
        if not is_code(address):
            pools += 1
            if ours.get(address) != (".word", f"{word:08X}"):
                print(f"  {fix} {address:08x} {word:08x}: kivcli {ours.get(address)} for a pool word")
                pool_faults += 1
            continue
        if m.group(3).startswith("."):
            continue
        total += 1
        theirs = canonical(m.group(3), word)
        mine = canonical(ours.get(address, ("(none)",))[0], word)
        if theirs == mine:
            agree += 1
        else:
            print(f"  {fix} {address:08x} {word:08x}: kivcli {ours.get(address)} objdump {m.group(3)}")
percent = 100.0 * agree / total if total else 0.0
print(f"armlisting: {agree}/{total} mnemonics agree ({percent:.2f}%), "
      f"{pools - pool_faults}/{pools} literal-pool words listed as data")
if total == 0 or percent < minimum:
    print(f"FAIL: agreement below {minimum}%")
    sys.exit(1)
if pools == 0 or pool_faults:
    print("FAIL: literal-pool words not listed as data")
    sys.exit(1)
PY

[ $fail -eq 0 ] && echo "armlisting: all checks passed"
exit $fail
