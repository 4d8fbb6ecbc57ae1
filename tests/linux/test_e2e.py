#!/usr/bin/env python3
"""Whole command lines through the Linux build on real image files.

Usage: test_e2e.py path/to/zek
"""
import os
import subprocess
import sys
import tempfile
import unittest

from zektest import images
from zektest import text as zektext
from zektest.text import dump, help_lines, lines, listing, usage
from zektest.text import (NO_DRIVE, READ_BEYOND, READ_ERROR, READ_FAILED, WRITE_BEYOND,
                     WRITE_ERROR, WRITE_FAILED)

ZEK = None
BANNER = lines(zektext.BANNER)


def run(args, disks=None, prefix=()):
    """Runs zek with ZEK_DISKn set from {n: path}; gives (status, stdout, stderr)."""
    p = subprocess.run(list(prefix) + [ZEK] + args, env=images.disk_env(disks or {}), capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


class Images(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def image(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def zek(self, args, disks=None, prefix=()):
        status, out, err = run(args, disks, prefix)
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(BANNER), out)
        return out[len(BANNER):]


class Listing(Images):
    def test_gaps_and_odd_sizes(self):
        disks = {
            2: self.image("a.img", bytes(1000)),        # one whole sector
            3: self.image("b.img", bytes(511)),         # none
            5: self.image("c.img", bytes(960 * 512 + 17)),
            8: self.image("d.img", bytes(512)),
        }
        sizes = {1: 0, 2: 1, 3: 0, 4: 0, 5: 960, 6: 0, 7: 0, 8: 1}
        self.assertEqual(self.zek(["0"], disks), lines(*[listing(d, n) for d, n in sizes.items()]))
        self.assertEqual(self.zek(["5"], disks), lines(listing(5, 960)))
        self.assertEqual(self.zek(["4"], disks), lines(listing(4, 0)))

    def test_sparse_image_beyond_32_bits_of_sectors(self):
        path = os.path.join(self.dir.name, "huge.img")
        with open(path, "wb") as f:
            f.truncate(((1 << 32) + 16) * 512)
        self.assertEqual(self.zek(["1"], {1: path}), lines(listing(1, 4294967295)))

    def test_unopenable_disk_is_absent_and_said_on_stderr(self):
        status, out, err = run(["0"], {1: os.path.join(self.dir.name, "missing.img"),
                                       2: self.dir.name})
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + lines(*[listing(d, 0) for d in range(1, 9)]))
        self.assertEqual(err.count(b"\n"), 2, err)


class Reading(Images):
    def setUp(self):
        super().setUp()
        self.content = bytes((s * 7 + i) & 0xFF for s in range(100) for i in range(512))
        self.path = self.image("r.img", self.content)

    def sector(self, s):
        return self.content[512 * s:512 * (s + 1)]

    def test_dump_lines(self):
        out = self.zek(["-v", "-b", "10", "-n", "3", "1", "read"], {1: self.path})
        self.assertEqual(out, lines(*[dump(s, self.sector(s)) for s in (16, 17, 18)]))
        self.assertEqual(self.zek(["-b", "10", "-n", "3", "1", "read"], {1: self.path}), b"")

    def test_over_the_end(self):
        out = self.zek(["-v", "-b", "62", "-n", "5", "1", "read"], {1: self.path})
        self.assertEqual(out, lines(dump(0x62, self.sector(0x62)), dump(0x63, self.sector(0x63)),
                                    READ_BEYOND % (1, 100, 100, 1), READ_ERROR % (1, 0x64)))

    def test_begin_beyond_the_end(self):
        out = self.zek(["-v", "-b", "1000", "1", "read"], {1: self.path})
        self.assertEqual(out, lines(READ_BEYOND % (1, 4096, 100, 1), READ_ERROR % (1, 0x1000)))

    def test_count_zero(self):
        self.assertEqual(self.zek(["-v", "-n", "0", "1", "read"], {1: self.path}), b"")

    def test_missing_drive(self):
        self.assertEqual(self.zek(["2", "read"], {1: self.path}), lines(NO_DRIVE % 2))
        self.assertEqual(self.zek(["0", "read"], {1: self.path}), lines(NO_DRIVE % 0))


class Writing(Images):
    SIZE = 64

    def setUp(self):
        super().setUp()
        self.before = bytes((i * 13 + 5) & 0xFF for i in range(self.SIZE * 512))
        self.target = self.image("w.img", self.before)
        self.other = self.image("o.img", self.before)
        self.disks = {1: self.other, 3: self.target}

    def check_range(self, beg, cnt, sector_bytes):
        after = self.read(self.target)
        self.assertEqual(len(after), len(self.before))
        for s in range(self.SIZE):
            got = after[512 * s:512 * (s + 1)]
            want = sector_bytes(s) if beg <= s < beg + cnt else self.before[512 * s:512 * (s + 1)]
            self.assertEqual(got, want, "sector %d" % s)
        self.assertEqual(self.read(self.other), self.before)

    def test_every_width(self):
        for digits in range(1, 17):
            with self.subTest(digits=digits):
                self.image("w.img", self.before)
                x = "".join("%X" % ((9 - k) % 16) for k in range(digits))
                value = int(x, 16).to_bytes(8, "little")
                wid = (digits + 1) // 2
                pattern = (value[:wid] * 512)[:512]
                self.assertEqual(self.zek(["-x", x, "-b", "5", "-n", "7", "3", "write"], self.disks), b"")
                self.check_range(5, 7, lambda s: pattern)

    def test_write_without_value_gives_zeros(self):
        self.assertEqual(self.zek(["-v", "-b", "3F", "3", "write"], self.disks), lines("."))
        self.check_range(0x3F, 1, lambda s: bytes(512))

    def test_sign(self):
        self.assertEqual(self.zek(["-v", "-b", "2", "-n", "9", "3", "sign"], self.disks),
                         lines("........."))
        self.check_range(2, 9, lambda s: s.to_bytes(4, "little") + bytes(508))

    def test_write_over_the_end(self):
        out = self.zek(["-v", "-x", "AB", "-b", "3E", "-n", "4", "3", "write"], self.disks)
        self.assertEqual(out, b".." + lines(WRITE_BEYOND % (3, 64, 64, 1), WRITE_ERROR % (3, 0x40)))
        self.check_range(0x3E, 2, lambda s: bytes([0xAB]) * 512)

    def test_read_only_image(self):
        os.chmod(self.target, 0o444)
        os.chmod(self.dir.name, 0o755)
        # Root writes whatever the mode says, so the run drops to nobody.
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.getuid() == 0 else []
        out = self.zek(["-v", "-n", "2", "3", "sign"], self.disks, prefix)
        self.assertEqual(out, lines(WRITE_FAILED % (3, 0, 64, 1, 1, 3, 0), WRITE_ERROR % (3, 0)))
        self.check_range(0, 0, None)


class ShrunkDuringTheRun(Images):
    """The image is cut to 1 MiB by someone else while a long range runs."""

    SECTORS = 1 << 19  # 256 MiB, sparse
    LEFT = 2048

    def run_and_cut(self, args, path):
        with subprocess.Popen([ZEK] + args, env=images.disk_env({1: path}), stdout=subprocess.PIPE) as p:
            first = p.stdout.read(4096)  # the run is well under way
            os.truncate(path, self.LEFT * 512)
            rest = p.stdout.read()
            self.assertEqual(p.wait(timeout=60), 0)
        return first + rest

    def sparse(self):
        path = os.path.join(self.dir.name, "cut.img")
        with open(path, "wb") as f:
            f.truncate(self.SECTORS * 512)
        return path

    def test_read_stops_with_the_disk_line_and_the_error_line(self):
        out = self.run_and_cut(["-v", "-n", "%X" % self.SECTORS, "1", "read"], self.sparse())
        self.assertTrue(out.startswith(BANNER))
        body = out[len(BANNER):].split(b"\r\n")
        self.assertEqual(body[-1], b"")
        failed = len(body) - 3  # dump lines for sectors 0 to failed - 1
        self.assertGreaterEqual(failed, self.LEFT)
        self.assertLess(failed, self.SECTORS)
        for s in (0, failed - 1):
            self.assertEqual(body[s], dump(s, bytes(16)).encode())
        self.assertEqual(body[-3:-1], [
            (READ_FAILED % (1, failed, self.SECTORS, 1, 1, 12, 0)).encode(),
            (READ_ERROR % (1, failed)).encode()])

    def ends(self, signed):
        """The lengths the image may have after the cut: here the new end,
        since the failed write extends nothing."""
        return (self.LEFT * 512,)

    def test_sign_writes_nothing_past_the_new_end(self):
        path = self.sparse()
        out = self.run_and_cut(["-v", "-n", "%X" % self.SECTORS, "1", "sign"], path)
        self.assertTrue(out.startswith(BANNER))
        body = out[len(BANNER):]
        signed = len(body) - len(body.lstrip(b"."))
        self.assertGreaterEqual(signed, self.LEFT)
        self.assertEqual(body[signed:], lines(
            WRITE_FAILED % (1, signed, self.SECTORS, 1, 1, 12, 0), WRITE_ERROR % (1, signed)))
        after = self.read(path)
        self.assertIn(len(after), self.ends(signed))
        for s in range(self.LEFT):
            self.assertEqual(after[512 * s:512 * s + 512], s.to_bytes(4, "little") + bytes(508))
        # Past the new end, what the file still has is a hole: the sectors
        # signed there went with the cut.
        gap = after[self.LEFT * 512:signed * 512]
        self.assertEqual(gap, bytes(len(gap)))


class CommandLine(unittest.TestCase):
    def test_help_banner_and_usage(self):
        status, out, _ = run(["-h"])
        self.assertEqual(status, 0)
        author = out.split(b"\r\n")[1].decode()
        maintainer = author[len('author = "'):-len('" .')]
        self.assertEqual(out, lines(*help_lines(maintainer)))
        self.assertEqual(run(["1", "-q"]), (0, usage(zektext.UNKNOWN_OPTION, "q"), b""))
        self.assertEqual(run([]), (0, usage(zektext.EXPECTED_DRIVE, ""), b""))
        self.assertEqual(run(["9"]), (0, BANNER + lines(zektext.DRIVE_ABOVE_EIGHT % 9), b""))

    def test_long_argument_is_refused_not_cut(self):
        status, out, _ = run(["-x", "0" * 300 + "1", "1"])
        self.assertEqual(status, 0)
        self.assertEqual(out, usage(zektext.INVALID_VALUE, "0" * 256))

    def test_argument_that_fills_its_room_is_whole(self):
        # 256 characters fit exactly: the drive is the one they name.
        self.assertEqual(run(["0" * 255 + "9"]), run(["9"]))


if __name__ == "__main__":
    ZEK = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
