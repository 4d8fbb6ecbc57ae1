#!/usr/bin/env python3
"""The README states the size of ZEK.COM that the build makes.

usage: test_readme_size.py ZEK.COM README.md MAINTAINER

The figure is that of the default build; another contact address on the
help's author line changes the size, and the check is then left out.
"""
import os
import re
import sys

if sys.argv[3] != "maintainer@example.org":
    print("a build with its own contact address: size not compared")
    sys.exit(0)
size = os.path.getsize(sys.argv[1])
with open(sys.argv[2]) as f:
    m = re.search(r"ZEK\.COM is a flat image of\s+(\d+) bytes", f.read())
if not m:
    sys.exit("README.md does not state the size of ZEK.COM")
if int(m.group(1)) != size:
    sys.exit("README.md gives %s bytes for ZEK.COM; the build makes %d" % (m.group(1), size))
print("README states ZEK.COM's %d bytes" % size)
