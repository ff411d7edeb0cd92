#!/usr/bin/env python3
"""Symbol names in decompiled C are C identifiers. Each procedure of the
whole-file outputs of x86 fixtures is compiled on its own with the
recompile prelude (gcc -fsyntax-only); a failure is put down to a symbol
name when the line of the first error holds a name that is no C identifier
(a dotted name whose head no declaration of the procedure gives, or an at
sign or question mark outside strings). Fails on any such procedure.

Usage: cnames.py <kivcli> <fixture dir> [-v] [fixture ...]
  -v  print the count of failing procedures by cause, and each failure
"""
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import declarations  # noqa: E402
import recompile  # noqa: E402

# Files whose symbols hold dots (gcc's local statics, clones and thunks,
# mingw's .refptr), at signs (stdcall decorations) and question marks
# (Microsoft C++ decorations). Name others to measure them too.
FIXTURES = ("elf32_O0 frames32_O0 flowpe32_O0.exe flowpe64_O2.exe framespe32_O2.exe "
            "msvcpp.exe").split()
DOTTED = re.compile(r"(?<![\w.>)\]])(\.?[A-Za-z_]\w*)((?:\.\w+)*)")
STRINGS = re.compile(r'"(?:[^"\\]|\\.)*"|//.*')


def bad_name(line, body):
    """Whether the line holds a name that is no C identifier."""
    line = STRINGS.sub("", line)
    for m in DOTTED.finditer(line):
        # A member of a declared variable is C; anything else dotted is a
        # symbol name.
        if m.group(1).startswith("."):
            return True
        if m.group(2) and not re.search(r"\b%s\s*(\[\d*\])?;" % re.escape(m.group(1)), body):
            return True
    return bool(re.search(r"[A-Za-z_0-9]\?[A-Za-z_0-9]", line.replace(" ? ", ""))) or "@" in line


def check(name, body, bits, work):
    """(cause, message) of the procedure's first error, or None."""
    src = os.path.join(work, "p%08x.c" % (hash((name, body)) & 0xFFFFFFFF))
    with open(src, "w") as f:
        f.write("struct rec;\n" + body)
    cc = subprocess.run(["gcc"] + recompile.CFLAGS +
                        ["-DRECOMPILE_TARGET_BITS=%d" % bits, "-include", recompile.PRELUDE,
                         "-fsyntax-only", src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if cc.returncode == 0:
        return None
    text = cc.stdout.decode(errors="replace")
    m = re.search(r"^[^:\n]*:(\d+):\d+: error: (.*)$", text, re.M)
    if not m:
        return ("other", "compiler failed")
    line = (["struct rec;"] + body.splitlines())[int(m.group(1)) - 1]
    if bad_name(line, body):
        return ("name", m.group(2))
    return (re.sub(r"[‘'][^’']*[’']", "'X'", m.group(2)), m.group(2))


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    kivcli, fixtures = args[0], args[1]
    # Cut at every procedure head, whatever characters its name holds.
    declarations.HEADER = re.compile(r"^([^\s(/{}]+)\((\)?)$")
    chosen = args[2:] or FIXTURES
    work = tempfile.mkdtemp(prefix="cnames.")
    jobs = []
    for prog in chosen:
        path = os.path.join(fixtures, prog)
        if not os.path.exists(path):
            continue
        out = os.path.join(work, prog + ".c")
        subprocess.run(["timeout", "120", kivcli, path, out], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(out, errors="replace").read() if os.path.exists(out) else ""
        bits = 64 if re.search(r"64|msvcpp", prog) else 32
        for name, body in declarations.cut_procedures(text):
            if declarations.PSEUDO.search(body):
                continue
            jobs.append((prog, name, body, bits))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda j: check(j[1], j[2], j[3], work), jobs))
    causes = collections.Counter(r[0] for r in results if r)
    print("procedures: %d checked, %d compile, %d fail for a symbol name" %
          (len(jobs), results.count(None), causes["name"]))
    if verbose:
        for cause, n in causes.most_common():
            print("  %4d  %s" % (n, cause))
        for (prog, name, _, _), r in zip(jobs, results):
            if r:
                print("  %s %s: %s%s" % (prog, name, "[name] " if r[0] == "name" else "", r[1]))
    subprocess.run(["rm", "-rf", work])
    return 1 if causes["name"] else 0


if __name__ == "__main__":
    sys.exit(main())
