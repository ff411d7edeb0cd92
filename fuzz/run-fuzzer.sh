#!/usr/bin/env bash
# Runs the binary-file fuzz target briefly and reproducibly: a fixed seed and
# run count, starting from small ELF, PE, Mach-O and DJGPP fixtures and a few bare format headers.
# An input that runs past 120 seconds counts as a hang. The sanitizer and
# coverage build runs the analysis 15-25 times slower than the release
# build: mutated files whose garbage code makes one large procedure take
# 0.5-1.5 s in release take 20 s here on an idle machine, and a loaded
# two-core machine doubles that; a hang never finishes at all.
#   run-fuzzer.sh <fuzzer> <fixture dir> <work dir> [runs]
set -euo pipefail
fuzzer=$1 fixtures=$2 work=$3 runs=${4:-20000}

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for f in elf32_O0 elf64 elf_mips dwarf2_c_O2 dwarf2_cpp_O0 petiny32.exe petiny64.exe petiny32.dll macho32_obj macho64_exe djgpp.exe; do
  cp "$fixtures/$f" "$corpus/"
done
# Inputs that once failed, kept as text: a MIPS program whose mangled
# section table claims gigabytes of code past the file's end.
for f in "$(dirname "${BASH_SOURCE[0]}")"/regress/*.b64; do
  base64 -d "$f" > "$corpus/$(basename "$f" .b64)"
done
printf 'MZ\x00\x00\x04\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00' > "$corpus/mz"
printf '\x4c\x01\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$corpus/coff"
printf '\x01\x50\x00\x01\x00\x00\x00\x00\x00\x00\x00\x3c\x00\x00\x00\x01\x00\x00\x00\x00.text\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x08\x00\x00\x00\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20_start\x00\x00\x00\x00\x00\x04\x00\x01\x00\x00\x02\x00' > "$corpus/coff_m68k"
printf '\xce\xfa\xed\xfe\x07\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00' > "$corpus/macho"

mkdir -p "$work/artifacts"
"$fuzzer" -seed=1 -runs=$runs -max_len=20000 -rss_limit_mb=2048 -timeout=120 \
  -artifact_prefix="$work/artifacts/" "$corpus"
