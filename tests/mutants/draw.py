#!/usr/bin/env python3
"""A seeded random draw of mutants, layer by layer, run against the suites.

For each layer named, a code line of the layer's files is drawn uniformly at
random and one operator applied to it (a flipped comparison, an off-by-one on
a constant, a dropped statement or call, a negated condition, a changed return
value, && and || swapped). A mutant that does not compile is skipped; one
whose built programs are byte for byte those of the unchanged tree changes
nothing and is skipped too. The draw goes on until the layer has N mutants
that change a program; each is run against the ctest suites that build the
layer, and is killed when one of them fails.

Every mutant is built in a scratch copy of the tree (one per parallel job,
under mktemp), never in the tree itself. The results file gets a line per
mutant as it ends, so a second run with the same file, seed and tree goes on
where the first stopped.

    python3 tests/mutants/draw.py --seed 37 -j 6 windows uefi
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The layers: their files, and the suites whose programs contain them. An entry
# "@exe" stands for every GoogleTest case of that test program. Suites that
# check only sizes, texts or packaging are left out: dos_readme_size fails on
# any change of ZEK.COM's size, whatever the change does.
EVERY_RUN = ["@unit_tests", "@host_tests", "@softbios_tests", "@uefi_disks_tests",
             "@uefi_term_tests",
             "host_end_to_end", "manual_recipes", "host_process", "host_hostile",
             "host_old_direct", "host_devices", "host_progress", "manual_examples",
             "readme_walkthrough",
             "dos_dosbox", "qemu_zek", "qemu_boot", "bochs", "uefi_shell", "uefi_boot",
             "uefi_secure", "windows_wine"]
BOOT_FORMS = ["qemu_boot", "bochs", "uefi_boot", "uefi_secure"]
LAYERS = {
    "host+softbios": {
        "files": ["forms/linux/bios.cpp", "forms/linux/device.cpp",
                  "forms/linux/linux.cpp", "forms/linux/image.cpp",
                  "forms/linux/reads.cpp", "serve/int13.cpp",
                  "serve/memory.cpp", "serve/prefetch.cpp", "serve/units.cpp",
                  "serve/hosted.cpp", "serve/output.cpp"],
        "tests": EVERY_RUN},
    "boot": {
        "files": ["forms/biosboot/boot.S", "forms/biosboot/boot.cpp",
                  "forms/biosboot/drives.cpp", "forms/biosboot/term.cpp",
                  "forms/biosboot/mbr.S", "forms/biosboot/halt.inc"],
        "tests": ["@unit_tests"] + BOOT_FORMS},
    "uefi": {
        "files": ["forms/uefi/boot.cpp", "forms/uefi/disks.cpp",
                  "forms/uefi/firmware.cpp", "forms/uefi/sbat.cpp",
                  "forms/uefi/term.cpp", "forms/uefi/consoles.cpp",
                  "forms/uefi/uefi.cpp"],
        "tests": ["@uefi_disks_tests", "@uefi_term_tests", "uefi_shell", "uefi_boot", "uefi_secure",
                  "qemu_boot"]},
    "windows": {
        "files": ["forms/windows/disks.cpp", "forms/windows/windows.cpp"],
        "tests": ["windows_wine"]},
    "editor+prompt": {
        "files": ["prompt/editor.cpp", "prompt/prompt.cpp",
                  "prompt/size.cpp"],
        "tests": ["@unit_tests"] + BOOT_FORMS},
    "dos+realmode": {
        "files": ["forms/dos/dos.cpp", "forms/dos/start.S",
                  "forms/realmode/realmode.cpp", "forms/realmode/gate.S",
                  "forms/realmode/check386.inc"],
        "tests": ["dos_dosbox", "dos_layout", "manual_messages", "qemu_zek"] + BOOT_FORMS},
    "console": {
        "files": ["core/console.cpp"],
        "tests": EVERY_RUN},
    "tail": {
        "files": ["base/tail.cpp"],
        "tests": ["@unit_tests", "dos_dosbox", "qemu_zek"] + BOOT_FORMS},
}

# The built programs compared to tell a mutant that changes nothing. Signed
# copies, packages and link maps follow from these.
PRODUCTS = ["zek", "ZEK.COM", "ZEK.EXE", "ZEK.EFI", "uefi/BOOTX64.EFI", "boot/MBR.BIN",
            "boot/ZEKBOOT.BIN", "boot/ZEKPAD.BIN", "tests/forms/dos/PLATTEST.COM",
            "unit_tests", "host_tests", "softbios_tests", "uefi_disks_tests", "uefi_term_tests"]

# ---------------------------------------------------------------------------
# Code lines and operators.

def blank_cpp(lines):
    """The lines with comments, strings and character constants blanked to
    spaces (positions kept), and the mask of code lines."""
    out, code, in_block = [], [], False
    for line in lines:
        s, i, res = line, 0, []
        while i < len(s):
            if in_block:
                j = s.find("*/", i)
                if j < 0:
                    res.append(" " * (len(s) - i))
                    i = len(s)
                else:
                    res.append(" " * (j + 2 - i))
                    i, in_block = j + 2, False
            elif s.startswith("//", i):
                res.append(" " * (len(s) - i))
                i = len(s)
            elif s.startswith("/*", i):
                in_block = True
            elif s[i] in "\"'":
                q, j = s[i], i + 1
                while j < len(s) and s[j] != q:
                    j += 2 if s[j] == "\\" else 1
                res.append(q + " " * (min(j, len(s)) - i - 1) + (q if j < len(s) else ""))
                i = j + 1
            else:
                res.append(s[i])
                i += 1
        b = "".join(res)[:len(s)]
        out.append(b)
        t = b.strip()
        code.append(bool(t) and not t.startswith("#") and not re.fullmatch(r"[{}();,\s]*", t))
    return out, code


def blank_asm(lines):
    out, code = blank_cpp(lines)
    for k, b in enumerate(out):
        t = b.strip()
        t = re.sub(r"^(\w+|\d+):\s*", "", t)      # a label before the instruction
        code[k] = bool(t) and not t.startswith((".", "#"))
    return out, code


CMP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
JCC_NEG = {"jz": "jnz", "jnz": "jz", "je": "jne", "jne": "je", "jc": "jnc", "jnc": "jc",
           "jb": "jae", "jae": "jb", "ja": "jbe", "jbe": "ja", "jl": "jge", "jge": "jl",
           "jg": "jle", "jle": "jg", "js": "jns", "jns": "js", "jnb": "jb", "jnae": "jae"}
JCC_FLIP = {"jb": "jbe", "jbe": "jb", "ja": "jae", "jae": "ja", "jc": "jbe", "jnc": "ja",
            "jl": "jle", "jle": "jl", "jg": "jge", "jge": "jg"}


def matching_paren(b, i):
    depth = 0
    for j in range(i, len(b)):
        if b[j] == "(":
            depth += 1
        elif b[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return -1


def bump(lit, rng):
    m = re.fullmatch(r"(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)", lit)
    if not m:
        return None
    num, suf = m.groups()
    v = int(num, 0)
    nv = v + 1 if v == 0 or rng.random() < 0.5 else v - 1
    text = hex(nv) if num.lower().startswith("0x") else str(nv)
    return text + suf


# A line that declares rather than does: dropping it would not compile.
DECLARATION = re.compile(r"(const|static|extern|constexpr|inline|\s)*[A-Za-z_][\w:]*(<[^;]*>)?"
                         r"[\s*&]+[A-Za-z_]\w*(\[[^\]]*\])?\s*(=|;|\{|\()")


def cpp_mutations(line, b, prev, rng):
    """(operator, column, old text, new text) for every mutation of the line."""
    muts = []
    for m in re.finditer(r"(?<![<>=!-])(<=|>=|==|!=)(?!=)|(?<=\s)(<|>)(?=\s)", b):
        op = m.group(0)
        muts.append(("comparison", m.start(), op, CMP[op]))
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)[uUlL]*(?![\w.])", b):
        new = bump(m.group(0), rng)
        if new:
            muts.append(("constant", m.start(), m.group(0), new))
    for m in re.finditer(r"&&|\|\|", b):
        muts.append(("logic", m.start(), m.group(0), "||" if m.group(0) == "&&" else "&&"))
    for m in re.finditer(r"\b(if|while)\s*\(", b):
        o = m.end() - 1
        c = matching_paren(b, o)
        if c > 0:
            inner = line[o + 1:c]
            muts.append(("negation", o + 1, inner, "!(" + inner + ")"))
    m = re.search(r"\breturn\s+([^;]+);", b)
    if m:
        e = line[m.start(1):m.end(1)]
        new = {"true": "false", "false": "true"}.get(e.strip())
        if new is None and re.fullmatch(r"\d+|0[xX][0-9a-fA-F]+", e.strip()):
            new = "0" if int(e.strip(), 0) else "1"
        if new is None and e.strip() != "nullptr":
            new = "!(" + e + ")"
        if new:
            muts.append(("return", m.start(1), e, new))
    t = b.strip()
    starts = prev is None or prev.rstrip().endswith((";", "{", "}", ")", ":", "else"))
    if starts and t.endswith(";") and not re.match(r"(case\b|default\b|\w+\s*:[^:])", t) \
            and not t.startswith(("return", "}")) and not DECLARATION.match(t):
        s = len(b) - len(b.lstrip())
        e = len(b.rstrip())
        muts.append(("drop", s, line[s:e], "{}"))
    return muts


def asm_mutations(line, b, rng):
    muts = []
    body = re.sub(r"^\s*(\w+|\d+):", lambda m: " " * len(m.group(0)), b)
    m = re.match(r"\s*(j[a-z]+)\b", body)
    if m and m.group(1) in JCC_NEG:
        muts.append(("negation", m.start(1), m.group(1), JCC_NEG[m.group(1)]))
        if m.group(1) in JCC_FLIP:
            muts.append(("comparison", m.start(1), m.group(1), JCC_FLIP[m.group(1)]))
    for m in re.finditer(r"\$(0[xX][0-9a-fA-F]+|\d+)\b", body):
        new = bump(m.group(1), rng)
        if new:
            muts.append(("constant", m.start(1), m.group(1), new))
    s = len(body) - len(body.lstrip())
    e = len(body.rstrip())
    if e > s:
        muts.append(("drop", s, line[s:e], ""))
    return muts


def draw(layer, seed, tree):
    """The layer's mutants in the order of the draw, without repeats."""
    rng = random.Random("%s:%s" % (seed, layer))
    pool = []
    for f in LAYERS[layer]["files"]:
        with open(os.path.join(tree, f), encoding="utf-8") as fh:
            lines = fh.read().split("\n")
        asm = f.endswith((".S", ".inc"))
        blanked, code = (blank_asm if asm else blank_cpp)(lines)
        for k, ok in enumerate(code):
            if ok:
                prev = next((blanked[p] for p in range(k - 1, -1, -1) if code[p]), None)
                pool.append((f, k, lines, blanked[k], prev, asm))
    seen = set()
    for _ in range(100000):
        f, k, lines, b, prev, asm = rng.choice(pool)
        line = lines[k]
        muts = asm_mutations(line, b, rng) if asm else cpp_mutations(line, b, prev, rng)
        if not muts:
            continue
        op, col, old, new = rng.choice(muts)
        key = (f, k, col, op, new)
        if key in seen:
            continue
        seen.add(key)
        yield {"file": f, "line": k + 1, "op": op, "col": col, "old": old, "new": new,
               "text": line.strip()}


def located(tree, m):
    """The mutant m as it lies in tree now: on its line when that line is
    still its text, else on the nearest line that is, at the same column or
    at the one place of the line where the old text lies; None when there
    is no such line."""
    with open(os.path.join(tree, m["file"]), encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    at = [k for k, l in enumerate(lines) if l.strip() == m["text"]]
    if not at:
        return None
    k = min(at, key=lambda k: abs(k + 1 - m["line"]))
    line, col = lines[k], m["col"]
    if line[col:col + len(m["old"])] != m["old"]:
        places = [i for i in range(len(line)) if line.startswith(m["old"], i)]
        if len(places) != 1:
            return None
        col = places[0]
    return dict(m, line=k + 1, col=col)


def mutated(tree, m):
    with open(os.path.join(tree, m["file"]), encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    line = lines[m["line"] - 1]
    col = m["col"]
    assert line[col:col + len(m["old"])] == m["old"], (m, line)
    lines[m["line"] - 1] = line[:col] + m["new"] + line[col + len(m["old"]):]
    return "\n".join(lines)

# ---------------------------------------------------------------------------
# Scratch trees.

RUNNING = set()     # the process groups of the builds and runs going on
SCRATCH = []        # the scratch trees, removed at the end


def run(cmd, cwd, timeout, log):
    """Runs cmd in a process group of its own; its output goes to log. Returns
    the exit status, or None when it ran out of time."""
    with open(log, "ab") as out:
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        RUNNING.add(p.pid)
        try:
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return None
        finally:
            RUNNING.discard(p.pid)


def stop(signum, frame):
    """Interrupted: the runs are ended and the scratch trees removed; the
    results file keeps what has ended, for the next run to go on from."""
    for pid in list(RUNNING):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for d in SCRATCH:
        shutil.rmtree(d, ignore_errors=True)
    os._exit(130)


def digest(build):
    h = {}
    for p in PRODUCTS:
        try:
            with open(os.path.join(build, p), "rb") as fh:
                h[p] = hashlib.sha256(fh.read()).hexdigest()
        except FileNotFoundError:
            h[p] = None
    return h


class Slot:
    """A scratch copy of the tree with a build of its own."""

    def __init__(self, tree, args, layers, log):
        self.dir = tempfile.mkdtemp(prefix="zek-mutant-")
        # Some suites run the programs as another user, who must reach them.
        os.chmod(self.dir, 0o755)
        SCRATCH.append(self.dir)
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.args = args
        files = subprocess.run(["git", "ls-files", "-z"], cwd=tree, check=True,
                               capture_output=True).stdout.split(b"\0")
        for f in filter(None, files):
            f = f.decode()
            if os.path.isfile(os.path.join(tree, f)):
                os.makedirs(os.path.dirname(os.path.join(self.src, f)), exist_ok=True)
                shutil.copy2(os.path.join(tree, f), os.path.join(self.src, f))
        if run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release"],
               self.dir, 600, log) != 0 or not self.make(log):
            raise RuntimeError("the unchanged tree does not build: " + log)
        self.base = digest(self.build)
        # Build again with the layers' files touched: a program that comes out
        # different is not compared.
        for layer in layers:
            for f in LAYERS[layer]["files"]:
                self.touch(f)
        self.make(log)
        again = digest(self.build)
        self.unstable = [p for p in PRODUCTS if again[p] != self.base[p]]
        self.gtests = {}
        for exe in ("unit_tests", "host_tests", "softbios_tests", "uefi_disks_tests",
                    "uefi_term_tests"):
            out = subprocess.run([os.path.join(self.build, exe), "--gtest_list_tests"],
                                 capture_output=True, text=True).stdout
            self.gtests[exe] = sorted({l.split()[0][:-1] for l in out.splitlines()
                                       if l and not l[0].isspace() and l.endswith(".")})

    def touch(self, f):
        p = os.path.join(self.src, f)
        os.utime(p)

    def make(self, log):
        return run(["cmake", "--build", self.build, "-j", str(self.args.build_jobs)],
                   self.dir, 1200, log) == 0

    def pattern(self, layer):
        names, suites = [], []
        for t in LAYERS[layer]["tests"]:
            if t.startswith("@"):
                suites += self.gtests[t[1:]]
            else:
                names.append(t)
        parts = ["^(%s)$" % "|".join(map(re.escape, names))] if names else []
        if suites:
            parts.append("^(%s)\\." % "|".join(map(re.escape, suites)))
        return "|".join(parts)

    def ctest(self, pattern, jobs, log):
        cmd = ["ctest", "-R", pattern, "--stop-on-failure", "--output-on-failure", "-j",
               str(jobs), "--timeout", str(self.args.test_timeout)]
        return run(cmd, self.build, self.args.run_timeout, log)

    def baseline(self, layers, log):
        """The unchanged tree must pass the layers' suites here, in a scratch
        tree, or every mutant would look killed."""
        pattern = "|".join(self.pattern(l) for l in layers)
        if self.ctest(pattern, self.args.jobs, log) != 0:
            sys.exit("the unchanged tree fails its suites in a scratch tree: " + log)

    def write(self, f, text):
        with open(os.path.join(self.src, f), "w", encoding="utf-8") as fh:
            fh.write(text)

    def try_mutant(self, layer, m, log):
        f = m["file"]
        with open(os.path.join(self.src, f), encoding="utf-8") as fh:
            original = fh.read()
        try:
            self.write(f, mutated(self.src, m))
            if not self.make(log):
                return {"result": "no-compile"}
            now = digest(self.build)
            if all(now[p] == self.base[p] for p in PRODUCTS if p not in self.unstable):
                return {"result": "equivalent"}
            return self.test(layer, log)
        finally:
            self.write(f, original)

    def test(self, layer, log):
        start = os.path.getsize(log)
        status = self.ctest(self.pattern(layer), self.args.ctest_jobs, log)
        with open(log, encoding="utf-8", errors="replace") as fh:
            fh.seek(start)
            out = fh.read()
        # ctest's list at the end names each failed test and how it failed.
        failed = re.findall(r"^\s*\d+ - (\S+) \(([^)]*)\)$", out, re.M)
        if status is None:
            return {"result": "killed", "by": "(the run's time ran out)"}
        if failed:
            return {"result": "killed", "by": failed[0][0], "how": failed[0][1]}
        if status != 0:
            return {"result": "killed", "by": "(ctest exit %d)" % status}
        return {"result": "survived"}

# ---------------------------------------------------------------------------
# The draw.

class Draw:
    def __init__(self, args, tree):
        self.args, self.tree = args, tree
        self.lock = threading.Lock()
        self.done = {}
        if os.path.exists(args.results):
            with open(args.results, encoding="utf-8") as fh:
                for l in fh:
                    r = json.loads(l)
                    if r.get("seed") == args.seed:
                        self.done[(r["layer"], r["index"])] = r
        self.iters = {l: enumerate(draw(l, args.seed, tree)) for l in args.layers}
        self.inflight = {l: 0 for l in args.layers}
        self.fresh = {l: [] for l in args.layers}
        self.again = self.survivors() if args.rejudge else None

    def survivors(self):
        """The survivors counted, each where it lies in the tree now, to be
        run against the suites as they are now."""
        jobs = []
        for layer in self.args.layers:
            for r in self.counted(layer):
                if r["result"] != "survived":
                    continue
                m = {k: r[k] for k in ("file", "line", "op", "col", "old", "new", "text")}
                now = located(self.tree, m)
                if now is None:
                    print("%s #%d: %s:%d is no longer in the tree: run it by hand"
                          % (layer, r["index"], m["file"], m["line"]), file=sys.stderr)
                    continue
                jobs.append((layer, r["index"], m, now))
        return jobs

    def counted(self, layer):
        """The first N of the layer that change what a program does."""
        return [r for r in self.decided(layer) if r["result"] in ("killed", "survived")][:self.args.n]

    def decided(self, layer):
        return sorted((r for (l, _), r in self.done.items() if l == layer),
                      key=lambda r: r["index"])

    def behaving(self, layer):
        return sum(r["result"] in ("killed", "survived") for r in self.decided(layer))

    def next_job(self):
        """The next mutant to run: of the first layer that still wants one."""
        with self.lock:
            if self.again is not None:
                if not self.again:
                    return None
                layer, i, m, now = self.again.pop(0)
                self.inflight[layer] += 1
                return layer, i, dict(now, drawn=m)
            for layer in self.args.layers:
                while self.behaving(layer) + self.inflight[layer] < self.args.n:
                    try:
                        i, m = next(self.iters[layer])
                    except StopIteration:
                        break
                    old = self.done.get((layer, i))
                    if old:
                        if (old["file"], old["line"], old["new"]) != (m["file"], m["line"], m["new"]):
                            sys.exit("%s: mutant %d of %s is not the one drawn here (another "
                                     "tree or seed)" % (self.args.results, i, layer))
                        continue
                    self.inflight[layer] += 1
                    return layer, i, m
            return None

    def record(self, layer, i, m, r):
        # A survivor run again keeps the place it was drawn at, and says
        # where it lay in the tree it was run on.
        drawn = m.pop("drawn", None)
        if drawn:
            r.update(rejudged=True, at=m["line"])
            m = drawn
        r.update(m, layer=layer, index=i, seed=self.args.seed, commit=self.args.commit)
        with self.lock:
            self.inflight[layer] -= 1
            self.done[(layer, i)] = r
            with open(self.args.results, "a", encoding="utf-8") as fh:
                fh.write(json.dumps(r, sort_keys=True) + "\n")
        print("%-14s #%-3d %-10s %s:%d %s: %r -> %r %s" % (
            layer, i, r["result"], m["file"], m["line"], m["op"], m["old"], m["new"],
            r.get("by", "")), flush=True)

    def worker(self, slot, logs):
        while True:
            job = self.next_job()
            if job is None:
                return
            layer, i, m = job
            log = os.path.join(logs, "%s-%03d.log" % (layer.replace("+", "-"), i))
            open(log, "w").close()
            try:
                r = slot.try_mutant(layer, m, log)
            except Exception as e:       # the slot is lost; the mutant is run again later
                with self.lock:
                    self.inflight[layer] -= 1
                raise e
            self.record(layer, i, m, r)

    def judge(self, layer, index, why):
        """A mutant read and found to change nothing a user can see: it is
        not counted, and the draw goes on to one more."""
        r = self.done.get((layer, index))
        if r is None or r["result"] != "survived":
            sys.exit("%s #%d is no survivor of this draw" % (layer, index))
        r = dict(r, result="invisible", why=why)
        r.pop("by", None)
        self.done[(layer, index)] = r
        with open(self.args.results, "a", encoding="utf-8") as fh:
            fh.write(json.dumps(r, sort_keys=True) + "\n")

    def summary(self, layer):
        counted = self.counted(layer)
        skipped = [r for r in self.decided(layer)
                   if r["result"] not in ("killed", "survived")
                   and (not counted or r["index"] < counted[-1]["index"])]
        killed = sum(r["result"] == "killed" for r in counted)
        # Complete when N have been counted and none drawn before them is still open.
        indices = {r["index"] for r in self.decided(layer)}
        whole = len(counted) == self.args.n and \
            all(i in indices for i in range(counted[-1]["index"] + 1))
        line = ("%s: seed %s, killed %d of %d (%d%%); %d did not compile, %d equivalent, "
                "%d invisible by reading%s") % (
            layer, self.args.seed, killed, len(counted),
            100 * killed // max(1, len(counted)),
            sum(r["result"] == "no-compile" for r in skipped),
            sum(r["result"] == "equivalent" for r in skipped),
            sum(r["result"] == "invisible" for r in skipped),
            "" if whole else " (so far: the draw is not complete)")
        survivors = ["  survived: %s:%d %s: %r -> %r" % (r["file"], r["line"], r["op"],
                                                        r["old"], r["new"])
                     for r in counted if r["result"] == "survived"]
        return "\n".join([line] + survivors)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("layers", nargs="*", help="layers, of: " + ", ".join(LAYERS))
    ap.add_argument("--seed", default="37", help="the draw's seed (default 37)")
    ap.add_argument("-n", type=int, default=15,
                    help="mutants that change a program, per layer (default 15)")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="mutants run at once (default 2)")
    ap.add_argument("--build-jobs", type=int, default=2, help="make jobs of each build")
    ap.add_argument("--ctest-jobs", type=int, default=1, help="ctest jobs of each mutant")
    ap.add_argument("--test-timeout", type=int, default=900, help="seconds a test may take")
    ap.add_argument("--run-timeout", type=int, default=2400,
                    help="seconds a mutant's whole run may take; a hang counts as killed")
    ap.add_argument("--results", default="mutants.jsonl",
                    help="results file, a JSON line per mutant; read again to resume")
    ap.add_argument("--list", action="store_true", help="print the draw's first mutants only")
    ap.add_argument("--summary", action="store_true", help="print the results file's summary")
    ap.add_argument("--no-baseline", action="store_true",
                    help="skip running the unchanged tree's suites first (when resuming)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch trees")
    ap.add_argument("--rejudge", action="store_true",
                    help="run the survivors counted again, against the suites as they are now")
    ap.add_argument("--invisible", nargs=3, metavar=("LAYER", "INDEX", "WHY"),
                    help="record a survivor read and found to change nothing a user sees; "
                    "a run after it draws one more mutant in its place")
    args = ap.parse_args()
    args.layers = args.layers or list(LAYERS)
    for l in args.layers:
        if l not in LAYERS:
            ap.error("no layer %r; the layers are %s" % (l, ", ".join(LAYERS)))
    args.commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT,
                                 capture_output=True, text=True).stdout.strip()
    if args.list:
        for l in args.layers:
            for i, m in zip(range(args.n), draw(l, args.seed, ROOT)):
                print("%s #%d %s:%d %s: %r -> %r" % (l, i, m["file"], m["line"], m["op"],
                                                     m["old"], m["new"]))
        return
    d = Draw(args, ROOT)
    if args.invisible:
        d.judge(args.invisible[0], int(args.invisible[1]), args.invisible[2])
        args.summary = True
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    if not args.summary:
        if subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                          capture_output=True, text=True).stdout.strip():
            print("note: the tree has changes not committed; the scratch copies take them",
                  file=sys.stderr)
        logs = os.path.splitext(args.results)[0] + ".logs"
        os.makedirs(logs, exist_ok=True)
        slots = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            futs = [ex.submit(Slot, ROOT, args, args.layers, os.path.join(logs, "slot%d.log" % k))
                    for k in range(args.jobs)]
            slots = [f.result() for f in futs]
        for s in slots:
            if s.unstable:
                print("note: not compared, differ from build to build: " +
                      ", ".join(s.unstable), file=sys.stderr)
        try:
            if not args.no_baseline:
                slots[0].baseline(args.layers, os.path.join(logs, "baseline.log"))
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
                for f in [ex.submit(d.worker, s, logs) for s in slots]:
                    f.result()
        finally:
            if not args.keep:
                for tree in SCRATCH:
                    shutil.rmtree(tree, ignore_errors=True)
    for l in args.layers:
        print(d.summary(l))


if __name__ == "__main__":
    main()
