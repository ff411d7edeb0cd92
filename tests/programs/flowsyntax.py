#!/usr/bin/env python3
"""The flow fixtures' own procedures, as decompiled into <dir>/<prog>.c by
flow.sh, are C a compiler accepts: each is compiled on its own with the
recompile prelude, the fixture's globals and the other procedures declared
(gcc -fsyntax-only). A procedure that still holds a pseudo-call or asm is
counted apart. Fails when fewer than <floor> procedures compile.

Usage: flowsyntax.py <dir> <floor> [-v]
"""
import concurrent.futures
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import declarations  # noqa: E402
import recompile  # noqa: E402

NAMES = ("sw4 sw8 sw20 sparse loop_switch run twice negate apply apply_fn find_pair "
         "first_match grade main").split()
GLOBALS = ("sink", "table[2]", "values[6]", "program[8]")
PROGRAMS = [kind + "_" + level + (".exe" if kind.startswith("flowpe") else "")
            for level in ("O0", "O2") for kind in ("flow32", "flow64", "flowpe32", "flowpe64")]


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    work, floor = args[0], int(args[1])
    # mingw's i386 names carry a leading underscore.
    recompile.PROTOTYPES = "\n".join(
        ["extern int %s%s;" % (p, g) for p in ("", "_") for g in GLOBALS] +
        ["int %s%s();" % (p, n) for p in ("", "_", "__", "___") for n in NAMES
         if p + n != "main"])
    checked, pseudo = [], 0
    for prog in PROGRAMS:
        path = os.path.join(work, prog + ".c")
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        bits = 64 if "64" in prog else 32
        pdir = os.path.join(work, "syntax", prog)
        os.makedirs(pdir, exist_ok=True)
        for name, body in declarations.cut_procedures(text):
            # mingw's i386 names carry one leading underscore; its own
            # __main is no procedure of the fixture.
            if name not in NAMES and not (name[:1] == "_" and name[1:] in NAMES and "pe32" in prog):
                continue
            if declarations.PSEUDO.search(body):
                pseudo += 1
                continue
            checked.append((prog, name, body, bits, pdir))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        errors = list(pool.map(lambda c: declarations.syntax_error(c[1], c[2], c[3], c[4]), checked))
    compiles = sum(1 for e in errors if e is None)
    print("flow procedures: %d checked, %d with pseudo-calls, %d compile" %
          (len(checked) + pseudo, pseudo, compiles))
    if verbose:
        for (prog, name, _, _, _), error in zip(checked, errors):
            if error:
                print("  %s %s: %s" % (prog, name, error))
    if compiles < floor:
        print("FAIL: %d flow procedures compile, fewer than the floor of %d" % (compiles, floor))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
