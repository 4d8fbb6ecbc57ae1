#!/usr/bin/env python3
"""The layout of ZEK.COM, and the link-time guard of its 64 KiB segment.

usage: test_layout.py ZEK.COM ZEK.COM.map CXX LD zek.ld
"""
import os
import re
import subprocess
import sys
import tempfile

STACK = 2048
TOP = 0xFFFE


def symbols(map_path):
    found = {}
    pattern = re.compile(r"^\s+0x([0-9a-f]+)\s+(\w+)(?:\s|$)")
    with open(map_path) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                found.setdefault(m.group(2), int(m.group(1), 16))
    return found


def link(cxx, ld, script, tmp, source):
    """Assembles source for DOS and links it with the image's script."""
    src = os.path.join(tmp, "probe.S")
    obj = os.path.join(tmp, "probe.o")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([cxx, "-m16", "-c", src, "-o", obj], check=True)
    return subprocess.run([ld, "-m", "elf_i386", "-T", script, "-nostdlib",
                           "-o", os.path.join(tmp, "PROBE.COM"), obj],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, check=False)


def probe(bss, init_array=False):
    # One byte of code at 100h, then the BSS.
    text = "\t.code16\n\t.text\n\t.globl _start\n_start:\tret\n"
    if bss:
        text += "\t.bss\n\t.space %d\n" % bss
    if init_array:
        text += '\t.section .init_array, "aw"\n\t.long 0\n'
    return text


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    com, map_path, cxx, ld, script = sys.argv[1:]
    failures = []
    passed = 0

    def check(name, ok, detail=""):
        nonlocal passed
        if ok:
            passed += 1
        else:
            failures.append(name + (": " + detail if detail else ""))

    with open(com, "rb") as f:
        image = f.read()
    sym = symbols(map_path)
    for name in ("_start", "__image_end", "__bss_start", "__bss_end",
                 "__stack_min"):
        check("map names " + name, name in sym)
    if failures:
        for f in failures:
            print("FAIL: " + f)
        print("%d passed, %d failed" % (passed, len(failures)))
        return 1

    # A flat image: byte 0 of the file is offset 100h, the entry, and the
    # file ends where code and data end; the BSS takes no room in it.
    check("entry at 100h", sym["_start"] == 0x100, hex(sym["_start"]))
    check("entry begins with CLD", image[:1] == b"\xfc", image[:4].hex())
    check("no object-file header", image[:4] != b"\x7fELF")
    check("file size is code and data",
          len(image) == sym["__image_end"] - 0x100,
          "%d bytes, code and data end at %#x" % (len(image),
                                                  sym["__image_end"]))
    check("BSS after the image", sym["__bss_start"] >= sym["__image_end"])
    check("BSS bounds in order", sym["__bss_end"] >= sym["__bss_start"])
    check("stack of 2 KiB above the BSS",
          sym["__stack_min"] == sym["__bss_end"] + STACK)
    check("all below FFFEh", sym["__stack_min"] <= TOP,
          hex(sym["__stack_min"]))
    print("ZEK.COM: %d bytes, BSS %#x-%#x, stack from %#x up to %#x" % (
        len(image), sym["__bss_start"], sym["__bss_end"], sym["__stack_min"],
        TOP))

    # The script refuses an image one byte too large, and a constructor that
    # nothing would run.
    with tempfile.TemporaryDirectory() as tmp:
        largest = TOP - STACK - 0x101
        fits = link(cxx, ld, script, tmp, probe(largest))
        check("largest BSS links", fits.returncode == 0, fits.stdout)
        over = link(cxx, ld, script, tmp, probe(largest + 1))
        check("one byte more fails the link",
              over.returncode != 0 and "do not fit below FFFEh" in over.stdout,
              over.stdout)
        ctor = link(cxx, ld, script, tmp, probe(0, init_array=True))
        check("a constructor fails the link",
              ctor.returncode != 0 and "run-time constructor" in ctor.stdout,
              ctor.stdout)

    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
