#!/usr/bin/env python3
"""The declarations of the decompiled text are C a compiler accepts: every
function of recompile.c, decompiled from each build of the differential
check, is compiled on its own with the prelude and its printed return type
(gcc -fsyntax-only); and no procedure of the output declares a local that
its body never names.

A function that still holds a pseudo-call (_push, _pop) or asm is no C and
is counted apart. The check fails on any unused declaration and when fewer
functions compile than the floor of their build.

Usage: declarations.py <kivcli> <fixture dir> [-v]
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import recompile  # noqa: E402

# Functions that compile, per build, at least.
FLOORS = {"32_O0": 116, "32_O2": 115, "64_O0": 116, "64_O2": 115, "ppc_O0": 116, "ppc_O2": 115,
          "sparc_O0": 116, "sparc_O2": 116, "mips_O0": 116, "mips_O2": 115, "mipsel_O0": 116,
          "mipsel_O2": 115, "arm_O0": 116, "arm_O2": 116, "m68k_O0": 116, "m68k_O2": 116,
          "pe32_O0": 116, "pe32_O2": 115, "pe64_O0": 116, "pe64_O2": 115, "msvc_O0": 116,
          "msvc_O2": 115}
PSEUDO = re.compile(r"\b(_push|_pop|asm)\(")
HEADER = re.compile(r"^([A-Za-z_][\w.]*)\((\)?)$")
DECLARATION = re.compile(r"^    [^(]*?\**\b([A-Za-z_]\w*);\s+(?://.*)?$")


def cut_procedures(text):
    """(name, text) of every procedure: its return-type line (when the line
    before the name holds one), header, declarations and body."""
    procs, name, lines, previous = [], None, [], ""
    for line in text.splitlines():
        if name is None:
            m = HEADER.match(line)
            if m:
                name = m.group(1)
                typed = previous and not previous.startswith(("}", "//")) and "(" not in previous
                lines = ([previous] if typed else []) + [line]
            previous = line
            continue
        lines.append(line)
        if line == "}":
            procs.append((name, "\n".join(lines) + "\n"))
            name, previous = None, ""
    return procs


def unused_declarations(text):
    """The locals a procedure declares but never names in its body."""
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("{")), len(lines))
    declared, body = [], []
    for i in range(start + 1, len(lines)):
        m = DECLARATION.match(lines[i])
        if m and not body:
            declared.append(m.group(1))
        elif lines[i].strip() or declared:
            body.append(lines[i])
    words = set(re.findall(r"[A-Za-z_]\w*", "\n".join(body)))
    return [d for d in declared if d not in words]


def syntax_error(name, text, bits, work):
    """The compiler's first error for the function on its own, or None."""
    src = os.path.join(work, name + ".c")
    with open(src, "w") as f:
        f.write("struct rec;\n%s\n" % recompile.PROTOTYPES)
        f.write(re.sub(r"\b%s(?=\s*\()" % re.escape(name), "kiv_" + name, text))
    cc = subprocess.run(["gcc"] + recompile.CFLAGS +
                        ["-DRECOMPILE_TARGET_BITS=%d" % bits, "-include", recompile.PRELUDE,
                         "-fsyntax-only", src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if cc.returncode == 0:
        return None
    errors = [l for l in cc.stdout.decode(errors="replace").splitlines() if "error" in l]
    return (errors[0] if errors else "compiler failed").split(": ", 1)[-1]


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    kivcli, fixtures = args[0], args[1]
    functions, _, _ = recompile.read_table()
    wanted = {f.name for f in functions}
    recompile.PROTOTYPES = "\n".join("%s;" % f.prototype() for f in functions)
    failed = False
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=3)
    print("%-10s %9s %7s %9s %7s" % ("build", "functions", "pseudo", "compiles", "unused"))
    with tempfile.TemporaryDirectory(prefix="declarations.") as work:
        for build in recompile.BUILDS:
            bits = recompile.target_bits(build)
            text = recompile.decompiled_text(kivcli, fixtures, build,
                                             os.path.join(work, build + ".c"), functions)
            procs = cut_procedures(text)
            unused = [(n, d) for n, t in procs for d in unused_declarations(t)]
            mine = [(n, t) for n, t in procs if n in wanted]
            pseudo = [n for n, t in mine if PSEUDO.search(t)]
            bdir = os.path.join(work, build)
            os.makedirs(bdir)
            checked = [(n, t) for n, t in mine if n not in pseudo]
            errors = dict(zip([n for n, _ in checked],
                              pool.map(lambda c: syntax_error(c[0], c[1], bits, bdir), checked)))
            compiles = sum(1 for e in errors.values() if e is None)
            print("%-10s %9d %7d %9d %7d" % (build, len(mine), len(pseudo), compiles, len(unused)))
            for name, declared in unused:
                print("FAIL: %s %s declares %s and never uses it" % (build, name, declared))
                failed = True
            if compiles < FLOORS.get(build, 0):
                print("FAIL: %s: %d functions compile, fewer than the floor of %d" %
                      (build, compiles, FLOORS[build]))
                failed = True
            if verbose:
                for name, error in sorted(errors.items()):
                    if error:
                        print("  %s %s: %s" % (build, name, error))
    pool.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
