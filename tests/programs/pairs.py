#!/usr/bin/env python3
"""64-bit integers in register pairs: the functions of tests/fixtures/pairs.c
built for the 32-bit processors are decompiled, each decompiled function is
compiled on the host beside the original and both run on edge values. A
64-bit argument goes to the decompiled function as its two 32-bit halves in
the order the processor passes them (low word first on a little-endian
processor); a 64-bit result must come back whole. The callers must not read
a result register the decompiled call leaves unset.

Usage: pairs.py <kivcli> <fixture dir> [-v]
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "fixtures", "pairs.c")
spec = importlib.util.spec_from_file_location("recompile", os.path.join(HERE, "recompile.py"))
recompile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(recompile)

# Build name, whether the processor stores the low word first, and the
# register of the pair beside the one a 32-bit result comes back in.
BUILDS = [(cpu + "_" + level, little, second) for cpu, little, second in
          (("32", True, "edx"), ("arm", True, "r1"), ("m68k", False, "d1"),
           ("ppc", False, "r4"), ("mips", False, "v1"), ("mipsel", True, "v1"))
          for level in ("O0", "O2")]
# SPARC's leaf procedures write %o0 and %o1 themselves; the unoptimised
# build's procedures with register windows of their own return no pair yet.
BUILDS.append(("sparc_O2", False, "o1"))
# The fixture's functions: return type and parameter types.
FUNCTIONS = {
    "add64": ("long long", ["long long", "long long"]),
    "shl64": ("unsigned long long", ["unsigned long long", "int"]),
    "big64": ("long long", []),
    "widen": ("long long", ["int", "int"]),
    "high_low": ("int", ["long long"]),
}
# Left out where the lifter does not give the machine's meaning yet:
# SPARC's multiply leaves its high half in %y, which is read as assembly.
# The caller checks still hold there.
NOT_CHECKED = {
    ("sparc_O2", "widen"),
}
VALUES = ["0", "1", "-1", "0x7fffffffLL", "0x80000000LL", "0xffffffffLL", "0x100000000LL",
          "0x123456789abcdef0LL", "(long long)0xfedcba9876543210ULL", "-0x7fffffffffffffffLL - 1"]
INTS = ["0", "1", "-1", "3", "31", "-9", "0x7fffffff", "(int)0x80000000"]
CFLAGS = recompile.CFLAGS + ["-DRECOMPILE_TARGET_BITS=32", "-include", recompile.PRELUDE]


def values_of(ptype):
    return VALUES if ptype.endswith("long long") else INTS


def rows(params):
    result = [[]]
    for p in params:
        result = [r + [v] for r in result for v in values_of(p)]
    return result


def split_args(params, row, little):
    """The decompiled function's arguments: each 64-bit one as two halves."""
    args = []
    for ptype, value in zip(params, row):
        if not ptype.endswith("long long"):
            args.append("(int)(%s)" % value)
            continue
        low = "(int)(unsigned)(%s)" % value
        high = "(int)((unsigned long long)(%s) >> 32)" % value
        args += [low, high] if little else [high, low]
    return args


def harness(name, text, little):
    ret, params = FUNCTIONS[name]
    lines = ["struct rec;"]
    lines += ["%s %s(%s);" % (r, n, ", ".join(p) or "void") for n, (r, p) in FUNCTIONS.items()]
    lines += re.sub(r"\b%s(?=\s*\()" % name, "kiv_" + name, text).splitlines()
    lines += ["#include <stdio.h>", "int main(void)", "{"]
    for row in rows(params):
        original = "%s(%s)" % (name, ", ".join("(%s)(%s)" % (p, v) for p, v in zip(params, row)))
        decompiled = "kiv_%s(%s)" % (name, ", ".join(split_args(params, row, little)))
        lines.append('    printf("%%s %%lld %%lld\\n", "%s", (long long)(%s)%s, (long long)(%s)%s);' %
                     (", ".join(row).replace('"', ""), ret, original, ret, decompiled))
    lines += ["    return 0;", "}"]
    return "\n".join(lines) + "\n"


def check_function(build, little, name, text, work, reference):
    """None when the decompiled function agrees, else the reason."""
    src = os.path.join(work, "%s_%s.c" % (build, name))
    exe = src[:-2]
    with open(src, "w") as f:
        f.write(harness(name, text, little))
    cc = subprocess.run(["gcc"] + CFLAGS + [src, reference, "-o", exe], stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT)
    if cc.returncode:
        errors = [l for l in cc.stdout.decode(errors="replace").splitlines() if "error" in l]
        return "does not compile: " + (errors[0] if errors else "compiler failed")
    out = subprocess.run([exe], stdout=subprocess.PIPE, timeout=10).stdout.decode()
    for line in out.splitlines():
        parts = line.rsplit(" ", 2)
        if parts[1] != parts[2]:
            return "(%s): expected %s, got %s" % (parts[0], parts[1], parts[2])
    return None


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    kivcli, fixtures = args[0], args[1]
    work = tempfile.mkdtemp(prefix="pairs.")
    reference = os.path.join(work, "reference.o")
    subprocess.run(["gcc", "-O1", "-c", "-Dmain=pairs_main", SOURCE, "-o", reference], check=True)
    failed = False
    for build, little, second in BUILDS:
        out_c = os.path.join(work, build + ".c")
        subprocess.run([kivcli, os.path.join(fixtures, "pairs" + build), out_c],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        text = open(out_c, errors="replace").read() if os.path.exists(out_c) else ""
        procs = recompile.cut_functions(text)
        if "main" not in procs:
            print("FAIL: %s: no main in the output" % build)
            failed = True
        elif re.search(r"__%s;.*as the caller left it" % second, procs["main"]):
            print("FAIL: %s: main reads %s, which no call sets" % (build, second))
            failed = True
        for name in FUNCTIONS:
            if (build, name) in NOT_CHECKED:
                continue
            reason = ("no procedure in the output" if name not in procs else
                      check_function(build, little, name, procs[name], work, reference))
            if reason:
                print("FAIL: %s %s: %s" % (build, name, reason))
                failed = True
            elif verbose:
                print("%s %s agrees" % (build, name))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
