#!/usr/bin/env python3
"""Differential check of the decompiled text: each function of
tests/fixtures/recompile.c is decompiled from four builds (i386 and x86-64,
-O0 and -O2) at the default level, the text of the function is compiled on
the host with a small prelude, linked beside the same function compiled from
the source, and both run on the inputs of recompile.tab. Any input on which
they differ is a fault of the decompiler; the number that agree must not fall
below the floor recorded per build.

Usage: recompile.py <kivcli> <fixture dir> [-v] [-k KEEP_DIR] [function...]
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_SRC = os.path.join(HERE, "..", "fixtures", "recompile.c")
TABLE = os.path.join(HERE, "..", "fixtures", "recompile.tab")
PRELUDE = os.path.join(HERE, "recompile-prelude.h")

BUILDS = ["32_O0", "32_O2", "64_O0", "64_O2"]
# The other processors' builds, 32-bit: only their integer functions run.
BUILDS += ["%s_%s" % (cpu, level) for cpu in ("ppc", "sparc", "mips", "mipsel")
           for level in ("O0", "O2")]
BUILDS += ["%s_%s" % (cpu, level) for cpu in ("arm", "m68k") for level in ("O0", "O2")]
EDGE_VALUES = ["0", "1", "-1", "2", "7", "-8", "100", "255", "256", "65535", "-32768",
               "INT_MIN", "INT_MIN + 1", "INT_MAX", "0x7fff0000"]
# Fewer values for three or four parameters keep the runs short.
EDGE_VALUES_WIDE = ["0", "1", "-1", "7", "-8", "INT_MIN", "INT_MAX"]
RUN_TIMEOUT = 5
# The decompiled text is C89 with implicit int return types. Calls of
# anything undeclared (_push, asm, a register-named helper) and undeclared
# names stay errors.
CFLAGS = ["-std=gnu89", "-fno-asm", "-fwrapv", "-O0", "-Wno-implicit-int",
          "-Wno-int-conversion", "-Wno-pointer-to-int-cast", "-Wno-int-to-pointer-cast",
          "-Wno-incompatible-pointer-types", "-Wno-return-type",
          "-Werror=implicit-function-declaration"]

PROTOTYPES = ""
AGREE, DISAGREE, NO_COMPILE, NOT_DECOMPILED = "agree", "disagree", "does not compile", "not decompiled"


class Function:
    def __init__(self, name, ret, params, rows):
        self.name, self.ret, self.params, self.rows = name, ret, params, rows

    def takes_pointer(self):
        return any("*" in p for p in self.params)

    def prototype(self, name=None):
        return "%s %s(%s)" % (self.ret, name or self.name, ", ".join(self.params) or "void")


def split_params(text):
    """The comma-separated parameter types, commas inside parentheses kept."""
    params, depth, cur = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            params.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    if cur.strip():
        params.append(cur.strip())
    return params


def edge_rows(arity):
    values = EDGE_VALUES if arity <= 2 else EDGE_VALUES_WIDE
    rows = [[]]
    for _ in range(arity):
        rows = [r + [v] for r in rows for v in values]
    return rows


ARG = re.compile(r'"(?:[^"\\]|\\.)*"|\{[^}]*\}|[^\s"{]+')


def read_table():
    functions, floors, pending = [], {}, set()
    with open(TABLE) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("floor "):
                _, build, count = line.split()
                floors[build] = int(count)
                continue
            if line.startswith("open "):
                _, build, name = line.split()[:3]
                pending.add((build, name))
                continue
            # The prototype can hold a function pointer's parentheses: find
            # the parameter list's closing parenthesis by depth.
            name, rest = line.split(None, 1)
            open_at = rest.index("(")
            depth = 0
            for i in range(open_at, len(rest)):
                depth += rest[i] == "("
                depth -= rest[i] == ")"
                if depth == 0:
                    break
            ret = rest[:open_at].strip()
            params = split_params(rest[open_at + 1:i])
            inputs = rest[i + 1:].strip()
            rows = []
            for part in inputs.split(";"):
                part = part.strip()
                if part == "ints":
                    rows += edge_rows(len(params))
                elif part:
                    rows.append(ARG.findall(part))
            for r in rows:
                if len(r) != len(params):
                    sys.exit("recompile.tab: %s: row %s does not match %d parameters" %
                             (name, r, len(params)))
            functions.append(Function(name, ret, params, rows))
    return functions, floors, pending


def cut_functions(text):
    """The decompiled text of each procedure by name: from its header line to
    the closing brace at the start of a line."""
    procs, name, lines = {}, None, []
    for line in text.splitlines():
        if name is None:
            m = re.match(r"^([A-Za-z_][\w.]*)\((\)?)$", line)
            if m:
                name, lines = m.group(1), [line]
            continue
        lines.append(line)
        if line == "}":
            procs[name] = "\n".join(lines) + "\n"
            name = None
    return procs


def decompiled_params(text):
    """The declared types of the decompiled procedure's parameters."""
    header = text.split("{", 1)[0]
    body = header[header.index("(") + 1:header.rindex(")")]
    types = []
    for line in body.splitlines():
        line = line.split("//")[0].strip().rstrip(",").strip()
        if line:
            m = re.match(r"(.*?)\s*([A-Za-z_]\w*)$", line)
            types.append(m.group(1).strip())
    return types


def c_row(fn, row, kiv_types, index):
    """One block of the harness: the row's buffers, both calls and the
    printed result with every buffer's contents after the call."""
    decls, args, kargs, shows = [], [], [], []
    for k, (ptype, arg) in enumerate(zip(fn.params, row)):
        var = "v%d_%d" % (index, k)
        if arg.startswith('"'):
            decls.append("char %s[] = %s;" % (var, arg))
            shows.append('printf(" \\"%%s\\"", %s);' % var)
            value = var
        elif arg.startswith("{"):
            items = arg.strip("{}").strip()
            decls.append("int %s[] = {%s};" % (var, items or "0"))
            value = "(%s)%s" % (ptype, var)
            count = len(items.split(",")) if items else 0
            for j in range(count):
                shows.append('printf(" %%d", %s[%d]);' % (var, j))
        else:
            value = "(%s)(%s)" % (ptype, arg)
        args.append(value)
        kargs.append("(%s)(long)(%s)" % (kiv_types[k], value))
    lines = ["    {"] + ["        %s" % d for d in decls]
    lines.append("        long long r = kiv ? (long long)(%s)kiv_%s(%s) : (long long)%s(%s);" %
                 (fn.ret, fn.name, ", ".join(kargs), fn.name, ", ".join(args)))
    lines.append('        printf("%%d: %%lld", %d, r);' % index)
    lines += ["        %s" % s for s in shows]
    lines.append('        printf("\\n");')
    lines.append("    }")
    return "\n".join(lines)


def runner(fn, kiv_types):
    """run_<name>: the function's rows through the original or the
    decompiled function. Integer rows come from a table."""
    head = "static void run_%s(int kiv)\n{" % fn.name
    if fn.takes_pointer():
        return "\n".join([head] + [c_row(fn, row, kiv_types, i) for i, row in enumerate(fn.rows)] +
                         ["}"])
    n = len(fn.params)
    rows = ",\n".join("    {%s}" % ", ".join("(long long)(%s)" % a for a in row) for row in fn.rows)
    args = ["(%s)rows[i][%d]" % (p, k) for k, p in enumerate(fn.params)]
    kargs = ["(%s)(long)%s" % (t, a) for t, a in zip(kiv_types, args)]
    return "\n".join([
        head,
        "    static const long long rows[][%d] = {\n%s\n    };" % (n, rows),
        "    int i;",
        "    for (i = 0; i < (int)(sizeof rows / sizeof rows[0]); i++) {",
        "        long long r = kiv ? (long long)(%s)kiv_%s(%s) : (long long)%s(%s);" %
        (fn.ret, fn.name, ", ".join(kargs), fn.name, ", ".join(args)),
        '        printf("%d: %lld\\n", i, r);',
        "    }",
        "}"])


def compiles_alone(fn, text, bits, work):
    """The compiler's first error for the decompiled function on its own
    (beside the prototypes of the fixture), or None."""
    src = os.path.join(work, fn.name + ".c")
    with open(src, "w") as f:
        f.write("struct rec;\n%s\n" % PROTOTYPES)
        f.write(re.sub(r"\b%s(?=\s*\()" % re.escape(fn.name), "kiv_" + fn.name, text))
    cc = subprocess.run(["gcc"] + CFLAGS + ["-DRECOMPILE_TARGET_BITS=%d" % bits, "-include",
                        PRELUDE, "-fsyntax-only", src], stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT)
    if cc.returncode == 0:
        return None
    errors = [l for l in cc.stdout.decode(errors="replace").splitlines() if "error" in l]
    return (errors[0] if errors else "compiler failed").split(": ", 1)[-1]


def build_program(checked, functions, bits, work, ref_obj):
    """Compiles the decompiled text of the checked functions into one
    program beside the originals; a function whose text or runner the
    compiler or linker rejects is set aside and the rest compiled again.
    Answers the program (or None) and {name: reason} of those set aside.
    checked holds (function, text, decompiled parameter types)."""
    rejected = {}
    for _ in range(12):
        live = [c for c in checked if c[0].name not in rejected]
        if not live:
            return None, rejected
        src = os.path.join(work, "program.c")
        obj, exe = src[:-2] + ".o", src[:-2]
        owner, lines = {}, ["struct rec;"] + ["%s;" % f.prototype() for f in functions]
        # Each decompiled function is renamed kiv_<name>, its recursive
        # calls with it; calls of the others reach the originals.
        for fn, text, _ in live:
            first = len(lines) + 1
            lines += re.sub(r"\b%s(?=\s*\()" % re.escape(fn.name), "kiv_" + fn.name,
                            text).splitlines()
            owner.update({n: fn.name for n in range(first, len(lines) + 1)})
        lines += ["#include <limits.h>", "#include <stdio.h>", "#include <string.h>"]
        for fn, _, kiv_types in live:
            first = len(lines) + 1
            lines.append(runner(fn, kiv_types))
            lines = "\n".join(lines).split("\n")
            owner.update({n: fn.name for n in range(first, len(lines) + 1)})
        lines.append("int main(int argc, char **argv)\n{\n    int kiv = argv[2][0] == 'k';")
        lines.append("    setvbuf(stdout, NULL, _IONBF, 0);")
        lines += ['    if (!strcmp(argv[1], "%s")) run_%s(kiv);' % (fn.name, fn.name)
                  for fn, _, _ in live]
        lines.append("    return 0;\n}")
        with open(src, "w") as f:
            f.write("\n".join(lines) + "\n")
        cc = subprocess.run(["gcc"] + CFLAGS + ["-DRECOMPILE_TARGET_BITS=%d" % bits, "-include",
                            PRELUDE, "-c", src, "-o", obj], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
        found = {}
        if cc.returncode == 0:
            # Code below 2 GB, as a 32-bit target's is: a decompiled 32-bit
            # function keeps a code address in a 4-byte variable.
            ld = subprocess.run(["gcc", "-no-pie", obj, ref_obj, "-o", exe], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
            if ld.returncode == 0:
                return exe, rejected
            where = None
            for line in ld.stdout.decode(errors="replace").splitlines():
                m = re.search(r"in function [`'](?:kiv_|run_)?(\w+)'", line)
                if m:
                    where = m.group(1)
                elif where and "undefined reference" in line:
                    found.setdefault(where, line.split(": ", 1)[-1])
        else:
            for line in cc.stdout.decode(errors="replace").splitlines():
                m = re.match(r".*program\.c:(\d+):\d+: error: (.*)", line)
                if m and int(m.group(1)) in owner:
                    found.setdefault(owner[int(m.group(1))], "error: " + m.group(2))
        if not found:
            # Nothing to blame: none of these functions can be told apart.
            rejected.update({fn.name: "the program does not compile" for fn, _, _ in live})
            return None, rejected
        rejected.update(found)
    return None, rejected


def run(exe, name, which):
    try:
        p = subprocess.run([exe, name, which], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode(errors="replace") + "<timeout>\n"
    out = p.stdout.decode(errors="replace")
    if p.returncode:
        out += "<exit status %d>\n" % p.returncode
    return out


def precheck(fn, procs):
    """(status, detail) of a function that cannot run, or (None, its
    decompiled parameter types)."""
    text = procs.get(fn.name)
    if text is None:
        return NOT_DECOMPILED, "no procedure %s in the output" % fn.name
    # Instructions printed as asm leave their effect out: such a text is
    # not C that can be judged (it would not compile either).
    if re.search(r"\basm\(", text):
        return NO_COMPILE, "holds asm"
    if re.search(r"^\s*return;\s*$", text, re.M):
        return DISAGREE, "a value function ends with 'return;'"
    kiv_types = decompiled_params(text)
    if len(kiv_types) != len(fn.params):
        return NO_COMPILE, "%d parameters for %d" % (len(kiv_types), len(fn.params))
    return None, kiv_types


def compare(fn, exe):
    """(status, detail) of the two runs of a compiled function."""
    want, got = run(exe, fn.name, "o"), run(exe, fn.name, "k")
    if "<" in want:
        return DISAGREE, "the original itself failed: " + want.splitlines()[-1]
    if want == got:
        return AGREE, ""
    wl, gl = want.splitlines(), got.splitlines()
    for i, w in enumerate(wl):
        g = gl[i] if i < len(gl) else "<no output>"
        if w != g:
            row = fn.rows[i] if i < len(fn.rows) else []
            return DISAGREE, "(%s): expected %s, got %s" % (
                ", ".join(row), w.split(": ", 1)[1], g.split(": ", 1)[-1])
    return DISAGREE, "extra output: " + gl[len(wl)]


def check_build(checked, procs, functions, bits, work, ref_obj, pool):
    """[(function, (status, detail))] of one build."""
    status, runnable = {}, []
    for fn in checked:
        result, kiv_types = precheck(fn, procs)
        if result:
            status[fn.name] = (result, kiv_types)
        else:
            runnable.append((fn, procs[fn.name], kiv_types))
    # Each text alone first, in parallel: the program then compiles at once.
    alone = {fn.name: pool.submit(compiles_alone, fn, text, bits, work) for fn, text, _ in runnable}
    for fn, _, _ in runnable:
        error = alone[fn.name].result()
        if error:
            status[fn.name] = (NO_COMPILE, error)
    runnable = [r for r in runnable if r[0].name not in status]
    exe, rejected = build_program(runnable, functions, bits, work, ref_obj)
    for name, reason in rejected.items():
        status[name] = (NO_COMPILE, reason)
    futures = {fn.name: pool.submit(compare, fn, exe) for fn, _, _ in runnable
               if fn.name not in rejected}
    for name, future in futures.items():
        status[name] = future.result()
    return [(fn, status[fn.name]) for fn in checked]


def decompiled_text(kivcli, fixtures, build, out_c):
    """The whole-file output of kivcli for one build of the fixture, or ""
    when it wrote none within the time allowed."""
    try:
        subprocess.run([kivcli, os.path.join(fixtures, "recompile" + build), out_c],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    except subprocess.TimeoutExpired:
        pass
    return open(out_c, errors="replace").read() if os.path.exists(out_c) else ""


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    keep = None
    if "-k" in args:
        keep = args[args.index("-k") + 1]
        args.remove(keep)
        args.remove("-k")
    args = [a for a in args if a != "-v"]
    kivcli, fixtures, only = args[0], args[1], set(args[2:])
    functions, floors, pending = read_table()
    global PROTOTYPES
    PROTOTYPES = "\n".join("%s;" % f.prototype() for f in functions)
    work = keep or tempfile.mkdtemp(prefix="recompile.")
    os.makedirs(work, exist_ok=True)
    ref_obj = os.path.join(work, "reference.o")
    subprocess.run(["gcc", "-O1", "-fwrapv", "-c", "-Dmain=recompile_fixture_main",
                    FIXTURE_SRC, "-o", ref_obj], check=True)
    failed = False
    results = {}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=3)
    for build in BUILDS:
        bits = 64 if build.startswith("64") else 32
        bdir = os.path.join(work, build)
        os.makedirs(bdir, exist_ok=True)
        text = decompiled_text(kivcli, fixtures, build, os.path.join(bdir, "decompiled.c"))
        procs = cut_functions(text)
        checked = [f for f in functions if (bits == 64 or not f.takes_pointer()) and
                   (not only or f.name in only)]
        results[build] = check_build(checked, procs, functions, bits, bdir, ref_obj, pool)
    pool.shutdown()

    print("%-8s %6s %9s %17s %15s %9s" % ("build", "agree", "disagree", "does not compile",
                                         "not decompiled", "integer"))
    for build in BUILDS:
        counts = {s: 0 for s in (AGREE, DISAGREE, NO_COMPILE, NOT_DECOMPILED)}
        int_total = int_agree = 0
        for f, (status, _) in results[build]:
            counts[status] += 1
            if not f.takes_pointer():
                int_total += 1
                int_agree += status == AGREE
        share = "%d/%d" % (int_agree, int_total)
        print("%-8s %6d %9d %17d %15d %9s" % (build, counts[AGREE], counts[DISAGREE],
                                              counts[NO_COMPILE], counts[NOT_DECOMPILED], share))
        for f, (status, detail) in results[build]:
            known = (build, f.name) in pending
            if status == DISAGREE and not known:
                print("FAIL: %s %s disagrees: %s" % (build, f.name, detail))
                failed = True
            elif known and status != DISAGREE:
                print("FAIL: %s %s is listed as open but now %s: take it off the list" %
                      (build, f.name, "agrees" if status == AGREE else status))
                failed = True
            elif verbose and status != AGREE:
                print("  %s %s %s: %s" % (build, f.name, status, detail))
        floor = floors.get(build, 0)
        if not only and counts[AGREE] < floor:
            print("FAIL: %s: %d functions agree, fewer than the floor of %d" %
                  (build, counts[AGREE], floor))
            failed = True
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
