#!/usr/bin/env python3
"""The DOS package rebuilds from its own sources.

    test_roundtrip.py BUILD MAINTAINER

Makes BUILD's package, unpacks its SOURCE/ZEK/SOURCES.ZIP into an empty
folder (no git there), builds that tree in its own build/ and makes the
package again, with a few leftovers of other builds and tools lying in the
tree. The new package must hold the same files, byte for byte, and its
SOURCES.ZIP the same sources. The second build signs with the first one's
key, its PEM files lying in the top of the tree as key.pem and cert.pem,
and no archive or image it makes (nor any file in them) may hold the key,
as PEM text or DER bytes. A signature made again differs in its signing time, so the USB stick's
signed programs are compared without their signatures.
"""
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

BUILD, MAINTAINER = sys.argv[1:3]
JOBS = "2"


def run(*args, cwd=None):
    p = subprocess.run(list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        sys.stdout.write(p.stdout.decode("utf-8", "replace")[-4000:])
        sys.exit("failed (%d): %s" % (p.returncode, " ".join(args)))


def package(build):
    run("cmake", "--build", build, "--target", "package-dos")
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        version = re.search(r"CMAKE_PROJECT_VERSION:STATIC=(\S+)", f.read()).group(1)
    return os.path.join(build, "zek-%s.zip" % version)


def signing(build):
    """-D settings for the key and certificate that build signs with."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    given = {name: re.search(r"^%s:\w+=(.*)$" % name, cache, re.M).group(1)
             for name in ("ZEK_SIGN_KEY", "ZEK_SIGN_CERT")}
    if not given["ZEK_SIGN_KEY"]:
        given = {"ZEK_SIGN_KEY": os.path.join(build, "signing", "zek.key"),
                 "ZEK_SIGN_CERT": os.path.join(build, "signing", "zek.crt")}
    return ["-D%s=%s" % item for item in sorted(given.items())]


def unsigned(image):
    """The image with the signature of every PE program in it (the
    certificate table and the checksum that covers it) blanked; each program
    starts a sector of its own. The table's entry comes 16 bytes later in a
    64-bit program (PE32+) than in one of IA32 (PE32)."""
    data = bytearray(image)
    for at in range(0, len(data) - 512, 512):
        if data[at:at + 2] != b"MZ":
            continue
        pe = at + struct.unpack_from("<I", data, at + 0x3C)[0]
        directories = {0x10B: 96, 0x20B: 112}.get(struct.unpack_from("<H", data, pe + 24)[0])
        if data[pe:pe + 4] != b"PE\0\0" or directories is None:
            continue
        data[pe + 88:pe + 92] = bytes(4)
        table, size = struct.unpack_from("<II", data, pe + 24 + directories + 4 * 8)
        data[at + table:at + table + size] = bytes(size)
    return bytes(data)


def members(data):
    """{name: bytes} of the files in a zip held in `data`."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}


def differences(old, new, where):
    out = []
    for name in sorted(set(old) | set(new)):
        if name not in new:
            out.append("%s: %s is missing" % (where, name))
        elif name not in old:
            out.append("%s: %s is new" % (where, name))
        elif old[name] != new[name]:
            out.append("%s: %s differs" % (where, name))
    return out


def key_forms(key):
    """The private key as the build might leak it: its PEM file, each line
    of its base64 text, and its DER bytes."""
    with open(key, "rb") as f:
        pem = f.read()
    der = subprocess.run(["openssl", "pkey", "-in", key, "-outform", "DER"],
                         stdout=subprocess.PIPE, check=True).stdout
    body = [line for line in pem.splitlines() if line and not line.startswith(b"-----")]
    return [pem, der] + body[1:-1]


def leaks(build, forms):
    """The archives and images of build (and the members of its archives,
    nested ones too) that hold one of forms."""
    found = []

    def look(name, data):
        if any(f in data for f in forms):
            found.append(name)
        if data[:4] == b"PK\3\4":
            for inner, part in members(data).items():
                look(name + "/" + inner, part)

    for entry in sorted(os.listdir(build)):
        if entry.lower().endswith((".zip", ".img", ".efi", ".com", ".exe", ".cer")):
            with open(os.path.join(build, entry), "rb") as f:
                look(entry, f.read())
    return found


def main():
    with open(package(BUILD), "rb") as f:
        first = members(f.read())
    keys = signing(BUILD)
    settings = dict(k[2:].split("=", 1) for k in keys)
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "zek")
        os.mkdir(tree)
        sources = os.path.join(tmp, "SOURCES.ZIP")
        with open(sources, "wb") as f:
            f.write(first["SOURCE/ZEK/SOURCES.ZIP"])
        run("unzip", "-q", sources, "-d", tree)
        if os.path.exists(os.path.join(tree, ".git")):
            sys.exit("SOURCES.ZIP holds a .git folder")
        # The key and certificate lie in the top of the tree, named there as
        # the manual's example names them.
        for name, setting in (("key.pem", "ZEK_SIGN_KEY"), ("cert.pem", "ZEK_SIGN_CERT")):
            with open(settings[setting], "rb") as f, open(os.path.join(tree, name), "wb") as g:
                g.write(f.read())
        build = os.path.join(tree, "build")
        run("cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DZEK_MAINTAINER=" + MAINTAINER, "-DZEK_SIGN_KEY=key.pem",
            "-DZEK_SIGN_CERT=cert.pem", cwd=tree)
        run("cmake", "--build", build, "-j" + JOBS)
        # What other builds and tools leave in a tree is not a source.
        for path in ["build-debug/zek", "out/CMakeCache.txt", "out/ZEK.COM",
                     "tests/package/__pycache__/transcript.cpython-311.pyc"]:
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "wb") as f:
                f.write(b"left over\n")
        with open(package(build), "rb") as f:
            second = members(f.read())
        leaked = leaks(build, key_forms(os.path.join(tree, "key.pem")))

    inner = "SOURCE/ZEK/SOURCES.ZIP"
    stick = "BIN/ZEKUSB.IMG"
    for side in (first, second):
        if stick in side:
            side[stick] = unsigned(side[stick])
    # The sources are compared one by one: a zip's bytes hold more than they do.
    problems = differences({n: d for n, d in first.items() if n != inner},
                           {n: d for n, d in second.items() if n != inner}, "package")
    if inner in second:
        problems += differences(members(first[inner]), members(second[inner]), "SOURCES.ZIP")
    else:
        problems.append("package: %s is missing" % inner)
    problems += ["the signing key is in %s" % name for name in leaked]
    for p in problems:
        print(p)
    if len(first.get("BIN/ZEK.COM", b"")) < 1000:
        sys.exit("the first package holds no ZEK.COM")
    print("%d files and %d sources compared, %d differ"
          % (len(first), len(members(first[inner])), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
