#!/usr/bin/env python3
"""Every text that ZEK.COM can print appears in the manual.

    test_messages.py ZEK.COM ZEK.map MANUAL MAINTAINER

The texts are the runs of printable characters in the program's read-only
data, which the linker map locates (the image is loaded at 100h). Each,
without the blanks at its ends and the "$" that ends a DOS function 09h text,
must be found in the manual.
"""
import os
import re
import sys

from zektest.doc import mkman

program, linker_map, manual, maintainer = sys.argv[1:5]
with open(program, "rb") as f:
    code = f.read()
with open(linker_map) as f:
    start, size = (int(x, 16) for x in
                   re.search(r"^\.rodata\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", f.read(), re.M).groups())
with open(manual, encoding="ascii") as f:
    text = mkman.expand(f.read(), maintainer)

data = code[start - 0x100:start - 0x100 + size]
texts = []
for run in re.findall(rb"[\x20-\x7e]{4,}", data):
    texts += [t.strip() for t in run.decode("ascii").split("$") if t.strip()]
missing = [t for t in texts if t not in text]
for t in missing:
    print("not in the manual: %r" % t)
if len(texts) < 20:
    sys.exit("only %d texts found in %s" % (len(texts), program))
print("%d texts, %d missing" % (len(texts), len(missing)))
sys.exit(1 if missing else 0)
