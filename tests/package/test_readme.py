#!/usr/bin/env python3
"""The README's "Usage" section is what doc/mkman.py makes of doc/zek.md,
and every version and date it shows elsewhere is the release's.

    test_readme.py SOURCE
"""
import difflib
import os
import re
import subprocess
import sys

source = sys.argv[1]
from zektest.doc import mkman

readme = os.path.join(source, "README.md")
made = subprocess.run([sys.executable, os.path.join(source, "doc", "mkman.py"), "readme",
                       os.path.join(source, "doc", "zek.md"), "-"],
                      stdout=subprocess.PIPE, check=True, text=True).stdout
with open(readme, encoding="utf-8") as f:
    text = f.read()
start = text.find("## Usage\n")
end = text.find("\n## ", start + 1)
shown = text[start:] if end < 0 else text[start:end + 1]
if start < 0 or shown.rstrip("\n") != made.rstrip("\n"):
    sys.stdout.writelines(difflib.unified_diff(
        shown.splitlines(True), made.splitlines(True), "README.md", "doc/zek.md"))
    sys.exit("README.md's Usage section is out of date: run "
             "python3 doc/mkman.py readme doc/zek.md README.md")
version, date = mkman.release(source)
shows = re.findall(r"ZEK v(\d+) \(([0-9-]+)\)|zek-(\d+)(?:-win64)?\.zip", text)
stale = [s for s in shows if s[:2] != (version, date) and s[2] != version]
if not shows or stale:
    sys.exit("README.md shows another release than version %s of %s: %s" % (version, date, stale))
print("README usage: ok")
