#!/usr/bin/env python3
"""Runs the console transcripts of a document and compares their output.

    transcript.py --zek BUILD/zek [--image SIZE]... [--maintainer M]
                  [--section TITLE] FILE

Every ```console block of FILE (or of its "## TITLE" section) is a transcript:
a line "$ COMMAND" (or "C:\\> COMMAND", a line for DOS, whose zek is the
build's) is run by bash in a fresh folder, lines "> MORE" after it
continue the command (as the shell prompts for them), and the lines up to the
next command are what it must print, standard output and standard error
together, with the program's CR LF shown as line ends. The commands run in
order in the same folder, which holds build/zek, with zek itself on PATH. Each
--image SIZE makes a sparse image file there and names it in the next
ZEK_DISKn. A block whose fence carries a word after "console" needs a disk
that a test of its own makes (tests/linux/test_recipes.py) and is left out here.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

from zektest.doc import mkman


def document(path, maintainer=mkman.MAINTAINER):
    """The text of a document, with the build's settings where it names them."""
    with open(path, encoding="utf-8") as f:
        return mkman.expand(f.read(), maintainer)


def section_text(text, section):
    """The body of the heading "# SECTION", "## SECTION"..., up to the next
    heading of the same level or a higher one."""
    m = re.search(r"^(#+) %s\n" % re.escape(section), text, re.M)
    if m is None:
        sys.exit("no section '%s'" % section)
    end = re.compile(r"^#{1,%d} " % len(m.group(1)), re.M).search(text, m.end())
    return text[m.end():end.start() if end else len(text)]


def transcripts(text, section=None, tag=""):
    """(command, expected lines) of the console blocks whose fence says tag."""
    if section is not None:
        text = section_text(text, section)
    for info, block in re.findall(r"^```console([^\n]*)\n(.*?)^```", text, re.M | re.S):
        if info.strip() != tag:
            continue
        command, expected = None, []
        for line in block.split("\n")[:-1]:
            prompt = re.match(r"(\$|C:\\>) ", line)
            if prompt:
                if command is not None:
                    yield command, expected
                command, expected = line[prompt.end():], []
            elif command is None:
                sys.exit("output before the first command: %r" % line)
            elif line.startswith("> ") and not expected:
                command += "\n" + line[2:]
            else:
                expected.append(line)
        if command is not None:
            yield command, expected


def run(runs, work, env, source="the manual"):
    """Runs the transcripts in work; the number of commands whose output differs."""
    failures = 0
    for command, expected in runs:
        p = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        got = p.stdout.decode("latin-1")
        # The program ends its lines with CR LF; a bare LF is another's.
        if re.search(r"\r(?!\n)", got):
            print("$ %s\nprints a CR that ends no line" % command)
            failures += 1
        lines = got.replace("\r\n", "\n").split("\n")
        if lines[-1] == "":
            lines.pop()
        if lines != expected or p.returncode != 0:
            failures += 1
            print("$ %s   (exit status %d)" % (command, p.returncode))
            sys.stdout.writelines(difflib.unified_diff(
                [l + "\n" for l in expected], [l + "\n" for l in lines],
                "%s shows" % source, "the build prints"))
    return failures


def folder(work, zek):
    """Makes work hold build/zek; the environment that runs transcripts there."""
    os.mkdir(os.path.join(work, "build"))
    os.symlink(os.path.abspath(zek), os.path.join(work, "build", "zek"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEK_DISK")}
    env["PATH"] = os.path.join(work, "build") + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C"
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zek", required=True)
    ap.add_argument("--image", action="append", default=[])
    ap.add_argument("--maintainer", default=mkman.MAINTAINER)
    ap.add_argument("--section")
    ap.add_argument("file")
    a = ap.parse_args()
    text = document(a.file, a.maintainer)
    runs = list(transcripts(text, a.section))
    if not runs:
        sys.exit("%s: no console transcript" % a.file)

    with tempfile.TemporaryDirectory() as work:
        env = folder(work, a.zek)
        for n, size in enumerate(a.image, 1):
            name = "disk%d.img" % n
            subprocess.run(["truncate", "-s", size, name], cwd=work, check=True)
            env["ZEK_DISK%d" % n] = name
        failures = run(runs, work, env, a.file)
    print("%d commands, %d differ" % (len(runs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
