#!/usr/bin/env python3
"""The DOS package: builds build/zek-<version>.zip, unpacks it and checks it.

    test_package.py BUILD SOURCE MAINTAINER

Layout and 8.3 names; DOS text (ASCII, CR LF, at most 79 characters a line)
in the manual, the LSM and the license; the LSM's fields against the banner
that the build prints; BIN/ZEK.COM, BIN/ZEK.EFI, BIN/ZEKBOOT.IMG and BIN/ZEKUSB.IMG against
the build's;
the manual against its source; SOURCES.ZIP against the files that git
tracks, with their MANIFEST.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD, SOURCE, MAINTAINER = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
MKMAN = os.path.join(SOURCE, "doc", "mkman.py")
FILES = {"APPINFO/ZEK.LSM", "BIN/ZEK.COM", "BIN/ZEK.EFI", "BIN/ZEKBOOT.IMG", "BIN/ZEKUSB.IMG",
         "DOC/ZEK/ZEK.TXT",
         "DOC/ZEK/LICENSE.TXT", "SOURCE/ZEK/SOURCES.ZIP"}
TEXTS = ["APPINFO/ZEK.LSM", "DOC/ZEK/ZEK.TXT", "DOC/ZEK/LICENSE.TXT"]
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords",
              "Author", "Maintained-by", "Primary-site", "Platforms",
              "Copying-policy"]
# A DOS short name: up to 8 characters, a dot and up to 3, in upper case.
SHORT = re.compile(r"^[A-Z0-9_$~!#%&'(){}^@-]{1,8}(\.[A-Z0-9_$~!#%&'(){}^@-]{1,3})?$")


def dos_text_problems(data):
    """What keeps `data` from being DOS text; empty when it is."""
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append("does not end with CR LF")
    for n, line in enumerate(data.split(b"\r\n")[:-1], 1):
        if b"\n" in line or b"\r" in line:
            problems.append("line %d: a line end other than CR LF" % n)
            line = line.replace(b"\n", b"").replace(b"\r", b"")
        if len(line) > 79:
            problems.append("line %d: %d characters" % (n, len(line)))
        if any(c < 0x20 or c > 0x7E for c in line):
            problems.append("line %d: a character outside printable ASCII" % n)
    return problems


class DosText(unittest.TestCase):
    """The checker itself, on texts that are and are not DOS text."""

    def test_cases(self):
        cases = [
            (b"one\r\ntwo\r\n", []),
            (b"one\ntwo\r\n", ["line 1: a line end other than CR LF"]),
            (b"one\r\ntwo", ["does not end with CR LF"]),
            (b"x" * 80 + b"\r\n", ["line 1: 80 characters"]),
            (b"x" * 79 + b"\r\n", []),
            (b"tab\there\r\n", ["line 1: a character outside printable ASCII"]),
            (b"caf\xc3\xa9\r\n", ["line 1: a character outside printable ASCII"]),
        ]
        for data, problems in cases:
            self.assertEqual(dos_text_problems(data), problems, data)

    def test_short_names(self):
        for name, ok in [("ZEK.COM", True), ("SOURCES.ZIP", True), ("APPINFO", True),
                         ("LICENSE.TXT", True), ("zek.com", False), ("TOOLONGNAME.TXT", False),
                         ("ZEK.HTML", False), ("A.B.C", False), ("SPACE X", False)]:
            self.assertEqual(bool(SHORT.match(name)), ok, name)


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        subprocess.run(["cmake", "--build", BUILD, "--target", "package-dos"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            version = re.search(r"CMAKE_PROJECT_VERSION:STATIC=(\S+)", f.read()).group(1)
        cls.version = version
        cls.zip = zipfile.ZipFile(os.path.join(BUILD, "zek-%s.zip" % version))
        cls.tmp = tempfile.TemporaryDirectory()
        cls.zip.extractall(cls.tmp.name)
        banner = subprocess.run([os.path.join(BUILD, "zek"), "0"], env={},
                                stdout=subprocess.PIPE, check=True).stdout
        cls.banner = banner.split(b"\r\n")[0].decode("ascii")

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()
        cls.tmp.cleanup()

    def read(self, name):
        with open(os.path.join(self.tmp.name, name), "rb") as f:
            return f.read()

    def test_layout(self):
        names = {i.filename for i in self.zip.infolist() if not i.is_dir()}
        self.assertEqual(names, FILES)
        for info in self.zip.infolist():
            for part in info.filename.rstrip("/").split("/"):
                self.assertRegex(part, SHORT, info.filename)

    def test_texts_are_dos_texts(self):
        for name in TEXTS:
            self.assertEqual(dos_text_problems(self.read(name)), [], name)

    def test_program_is_the_build(self):
        for name in ("ZEK.COM", "ZEK.EFI", "ZEKBOOT.IMG", "ZEKUSB.IMG"):
            with open(os.path.join(BUILD, name), "rb") as f:
                self.assertEqual(self.read("BIN/" + name), f.read(), name)

    def test_manual_is_made_from_its_source(self):
        m = re.match(r"ZEK v(\d+) \((\d{4}-\d\d-\d\d)\)", self.banner)
        made = subprocess.run([sys.executable, MKMAN, "txt", os.path.join(SOURCE, "doc", "zek.md"),
                               "-", "--maintainer", MAINTAINER, "--version", m.group(1),
                               "--date", m.group(2)],
                              stdout=subprocess.PIPE, check=True).stdout
        txt = self.read("DOC/ZEK/ZEK.TXT")
        self.assertEqual(txt, made)
        # The help text in it is the one the program prints.
        shown = subprocess.run([os.path.join(BUILD, "zek"), "-h"], stdout=subprocess.PIPE,
                               check=True).stdout
        for line in shown.split(b"\r\n")[:-1]:
            self.assertIn(b" " + line + b"\r\n", txt)

    def test_lsm(self):
        lines = self.read("APPINFO/ZEK.LSM").decode("ascii").split("\r\n")[:-1]
        self.assertEqual((lines[0], lines[-1]), ("Begin3", "End"))
        fields = dict(re.match(r"([A-Za-z-]+):\s+(.*\S)$", l).groups() for l in lines[1:-1])
        for name in LSM_FIELDS:
            self.assertIn(name, fields)
        m = re.match(r"ZEK v(\d+) \((\d{4}-\d\d-\d\d)\)", self.banner)
        self.assertEqual(fields["Title"], "ZEK")
        self.assertEqual(fields["Version"], m.group(1))
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Entered-date"], m.group(2))
        self.assertEqual(fields["Author"], MAINTAINER)
        self.assertEqual(fields["Maintained-by"], MAINTAINER)
        self.assertEqual(fields["Copying-policy"], "MIT")
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            self.assertIn(b"MIT License", f.read())

    def test_license_is_the_repository_one(self):
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            self.assertEqual(self.read("DOC/ZEK/LICENSE.TXT"), f.read().replace(b"\n", b"\r\n"))

    def test_sources_are_the_files_git_tracks(self):
        # Never what else lies in the tree: a key kept there, a leftover.
        if not os.path.exists(os.path.join(SOURCE, ".git")):
            self.skipTest("%s is not a git checkout" % SOURCE)
        listed = subprocess.run(["git", "-C", SOURCE, "-c", "core.quotePath=off", "ls-files",
                                 "--cached"], stdout=subprocess.PIPE,
                                check=True).stdout.decode().split("\n")[:-1]
        listed = [f for f in listed if os.path.isfile(os.path.join(SOURCE, f))] + ["MANIFEST"]
        with zipfile.ZipFile(os.path.join(self.tmp.name, "SOURCE/ZEK/SOURCES.ZIP")) as z:
            inside = [i.filename for i in z.infolist() if not i.is_dir()]
            self.assertEqual(inside, sorted(inside))  # the same order from any tree
            self.assertEqual(inside, sorted(listed))
            self.assertEqual(z.read("MANIFEST").decode().split("\n")[:-1], inside)
            for name in ["LICENSE", "CMakeLists.txt", "doc/zek.md", "core/zek.cpp", ".clang-tidy"]:
                with open(os.path.join(SOURCE, name), "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
