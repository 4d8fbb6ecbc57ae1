#!/usr/bin/env python3
"""The recipes of the manual, run as the manual gives them on disks that show
what each recipe is for.

    test_recipes.py ZEK FAULTFS MANUAL      (FAULTFS "none": no bad sectors)

The commands and the output they must print come from the manual's "Recipes"
section itself, so that a recipe cannot drift from the program: drive 2 of
the manual's example machine (64 MiB, 20000h sectors) is an image made for
each case, filled with other bytes, signed and then aliased, or served by
FAULTFS with chosen sectors failing (a fence "```console unreadable=LIST"
names them in hex).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from zektest import transcript
from zektest.faultfs import mounted
from zektest.text import LISTING, READ_ERROR, READ_FAILED

ZEK, FAULTFS, MANUAL = sys.argv[1:4]
SECTORS = 0x20000  # drive 2 of the manual's machine
SIZE = SECTORS * 512
HALF = SIZE // 2
TEXT = transcript.document(MANUAL)


def section(title):
    return transcript.section_text(transcript.section_text(TEXT, "Recipes"), title)


def runs(title, tag=""):
    return list(transcript.transcripts(section(title), tag=tag))


def the_one(items, what):
    """The single item of a list; the manual is at fault when there are more."""
    if len(items) != 1:
        raise AssertionError("the manual has %d %s, not one" % (len(items), what))
    return items[0]


def signature(sector):
    return sector.to_bytes(4, "little") + bytes(508)


def dump(sector, data):
    return "%08X:" % sector + "".join(" %02X" % b for b in data[:16])


def read_error(sector):
    return [READ_FAILED % (2, sector, SECTORS, 1, 1, 12, 0),
            READ_ERROR % (2, sector)]


class Recipe(unittest.TestCase):
    """A folder with build/zek, drive 1 a sparse image and drive 2 `disk`."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.work = tmp.name
        self.env = transcript.folder(self.work, ZEK)
        self.disk = os.path.join(self.work, "disk2.img")
        subprocess.run(["truncate", "-s", "504M", os.path.join(self.work, "disk1.img")], check=True)
        self.env["ZEK_DISK1"] = "disk1.img"
        self.fill(b"\xC3")
        self.use(self.disk)

    def use(self, path):
        self.env["ZEK_DISK2"] = path

    def fill(self, byte):
        with open(self.disk, "wb") as f:
            f.write(byte * SIZE)

    def sectors(self, first, count):
        with open(self.disk, "rb") as f:
            f.seek(first * 512)
            return f.read(count * 512)

    def put(self, first, data):
        with open(self.disk, "r+b") as f:
            f.seek(first * 512)
            f.write(data)

    def transcript(self, commands):
        """Runs the manual's commands; fails with the differences shown."""
        failures = transcript.run(commands, self.work, self.env, "the manual")
        self.assertEqual(failures, 0, "the build does not print what the manual shows")

    def output(self, command):
        p = subprocess.run(["bash", "-c", command], cwd=self.work, env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, command)
        return p.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()


def awk_program(command):
    """The filter of a read command line: what follows its awk."""
    return command[command.index("awk"):].replace("\n>  ", "\n")


def checked(count, first, last):
    """The line the filter ends with when every sector read back right."""
    return "%d sectors checked, %08X to %08X: each holds its address." % (count, first, last)


class BigAsItSays(Recipe):
    TITLE = "Is this disk as big as it says?"

    def setUp(self):
        super().setUp()
        self.sign = the_one([r for r in runs(self.TITLE) if r[0].startswith("build/zek ") and
                             r[0].endswith(" sign")], "sign commands")
        self.filter = the_one([c for c, _ in runs(self.TITLE) if "awk" in c], "filters")
        self.transcript([self.sign])

    def test_sign_gives_every_sector_its_address(self):
        self.assertEqual(self.sectors(0, SECTORS), b"".join(signature(s) for s in range(SECTORS)))

    def test_a_drive_that_holds_its_size_says_so(self):
        self.assertEqual(self.output(self.filter), [checked(SECTORS, 0, SECTORS - 1)])

    def test_every_filter_is_the_same(self):
        for title, tag in [(self.TITLE, "aliased"), (Sample.TITLE, ""), (Sample.TITLE, "aliased")]:
            for command, _ in runs(title, tag):
                if "awk" in command:
                    self.assertEqual(awk_program(command), awk_program(self.filter), title)

    def test_upper_half_reading_back_the_lower_half(self):
        self.put(SECTORS // 2, self.sectors(0, SECTORS // 2))
        self.transcript(runs(self.TITLE, "aliased"))

    def test_writes_beyond_the_size_landing_on_the_lower_half(self):
        self.put(0, self.sectors(SECTORS // 2, SECTORS // 2))
        blocks = re.findall(r"^```(.*?)\n(.*?)^```$", section(self.TITLE), re.M | re.S)
        shown = [body.splitlines() for info, body in blocks if info == ""]
        self.assertEqual(self.output(self.filter), the_one(shown, "plain blocks"))

    def test_one_sector_holding_another_is_found(self):
        for sector in [0, 1, SECTORS // 2 - 1, SECTORS // 2, SECTORS - 1]:
            other = signature(sector ^ 0x4000)
            self.put(sector, other)
            self.assertEqual(self.output(self.filter), [dump(sector, other)], sector)
            self.put(sector, signature(sector))

    def test_dos_file_ends_with_the_lines_the_manual_names(self):
        command = the_one([c for c, _ in runs(self.TITLE) if "CHECK.TXT" in c], "DOS files")
        self.assertEqual(self.output(command), [])
        with open(os.path.join(self.work, "CHECK.TXT"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines.pop(), b"")
        self.assertEqual(len(lines), 1 + SECTORS)
        text = section(self.TITLE)
        per_sector = int(re.search(r"\((\d+) bytes a sector", text).group(1))
        self.assertEqual({len(l) + 2 for l in lines[1:]}, {per_sector})
        last = re.search(r"Its last line must be `([^`]*?) \.\.\.`", text).group(1)
        self.assertTrue(lines[-1].decode().startswith(last), lines[-1])
        # FIND shows the lines that hold its text, which the manual names.
        self.assertIn('`FIND "0001FFF" CHECK.TXT` shows the lines of the last 16 sectors', text)
        self.assertIn("and that of sector 1FFF", text)
        hits = [l for l in lines if b"0001FFF" in l]
        self.assertEqual(hits, [lines[1 + 0x1FFF]] + lines[-16:])


class Sample(Recipe):
    """Ranges at the start, the middle and the end, signed and read back."""
    TITLE = "Checking a sample first"

    def setUp(self):
        super().setUp()
        self.sign = the_one([c for c, _ in runs(self.TITLE) if c.endswith("sign; done")],
                            "sign loops")
        self.filter = the_one([c for c, _ in runs(self.TITLE) if "awk" in c], "filters")
        self.ranges = [(int(b, 16), int(re.search(r"-n (\S+)", self.sign).group(1), 16))
                       for b in re.search(r"for b in ([^;]+);", self.sign).group(1).split()]
        self.transcript([r for r in runs(self.TITLE) if r[0] == self.sign])

    def test_the_ranges_are_start_middle_and_end(self):
        (start, n), (middle, _), (end, _) = self.ranges
        self.assertEqual((start, middle, end + n), (0, SECTORS // 2, SECTORS))

    def test_sign_touches_the_ranges_alone(self):
        signed = set(s for b, n in self.ranges for s in range(b, b + n))
        image = self.sectors(0, SECTORS)
        for s in range(SECTORS):
            want = signature(s) if s in signed else b"\xC3" * 512
            if image[512 * s:512 * s + 512] != want:
                self.fail("sector %X" % s)

    def test_the_ranges_read_back_say_so(self):
        count = sum(n for _, n in self.ranges)
        self.assertEqual(self.output(self.filter), [checked(count, 0, SECTORS - 1)])

    def drop_top_bits(self, signed, real):
        """The image as a stick of `real` sectors that ignores the higher address
        bits would hold it after the signs: each write from `real` up landed on
        the sector below, in the order signed, and each read gives that back."""
        image = bytearray(signed)
        for b, n in self.ranges:
            for s in range(max(b, real), b + n):
                low = 512 * (s % real)
                image[low:low + 512] = signed[512 * s:512 * s + 512]
        for s in range(real, SECTORS):
            low = 512 * (s % real)
            image[512 * s:512 * s + 512] = image[low:low + 512]
        self.put(0, bytes(image))

    def test_a_stick_that_drops_the_top_address_bits_is_caught(self):
        signed = self.sectors(0, SECTORS)
        for real in [SECTORS // 2, SECTORS // 4, SECTORS // 16]:
            self.drop_top_bits(signed, real)
            out = self.output(self.filter)
            self.assertEqual(len(out), 1, real)
            self.assertTrue(out[0].startswith("00000000: "), (real, out))
            self.assertNotEqual(out[0], dump(0, signature(0)), real)

    def test_the_manual_shows_the_stick_of_half_its_size(self):
        self.drop_top_bits(self.sectors(0, SECTORS), SECTORS // 2)
        self.transcript(runs(self.TITLE, "aliased"))


class Wiping(Recipe):
    TITLE = "Wiping a disk"

    def test_every_byte_of_the_drive_holds_the_value(self):
        writes = [r for r in runs(self.TITLE) if r[0].startswith("build/zek ") and
                  r[0].endswith(" write")]
        self.assertTrue(writes)
        for command, expected in writes:
            self.fill(b"\xC3")
            self.transcript([(command, expected)])
            x = re.search(r"-x (\S+)", command)
            digits = x.group(1) if x else "00000000"
            value = int(digits, 16).to_bytes((len(digits) + 1) // 2, "little")
            self.assertEqual(self.sectors(0, SECTORS), (value * 512)[:512] * SECTORS, command)


class WhichDrive(Recipe):
    TITLE = "Which drive is which"

    def test_blockdev_gives_the_size_the_listing_shows(self):
        self.assertIn("`blockdev --getsz`", section(self.TITLE))
        if os.geteuid() != 0:
            self.skipTest("loop devices need root")
        image = os.path.join(self.work, "loop.img")
        subprocess.run(["truncate", "-s", str(3 * 1024 * 1024 + 7 * 512), image], check=True)
        p = subprocess.run(["losetup", "-f", "--show", image], stdout=subprocess.PIPE, text=True)
        if p.returncode != 0:
            self.skipTest("no loop device")
        device = p.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        size = subprocess.run(["blockdev", "--getsz", device], stdout=subprocess.PIPE,
                              text=True, check=True).stdout.strip()
        self.use(device)
        self.assertEqual(self.output("zek 2")[1], LISTING % (2, int(size), int(size)))


class NotRoot(Recipe):
    """What the manual says a run without the right to open the disk prints."""

    def test_the_runs_print_what_the_manual_shows(self):
        text = transcript.section_text(TEXT, "A USB stick on Linux")
        blocks = re.findall(r"^```\n(\$ .*?)^```$", text, re.M | re.S)
        shown = the_one(blocks, "runs without root").replace("\n$ ", "\n\0$ ").split("\n\0")
        disk = os.path.join(self.work, "sdb")
        subprocess.run(["truncate", "-s", "1M", disk], check=True)
        os.chmod(disk, 0)
        os.chmod(self.work, 0o755)
        # The user runs a copy, since the build may lie where only root may go
        # (root's clone in /root, mode 700).
        zek = os.path.join(self.work, "zek")
        shutil.copy(ZEK, zek)
        # root opens any file; the runs are those of a user without the right
        who = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] \
            if os.geteuid() == 0 else []
        for run in shown:
            command, *expected = run.rstrip("\n").split("\n")
            command = command[2:].replace("/dev/sdb", disk).replace("build/zek", zek)
            p = subprocess.run(who + ["bash", "-c", command], cwd=self.work, env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            got = p.stdout.decode().replace("\r\n", "\n").replace(disk, "/dev/sdb")
            self.assertEqual(got.splitlines(), expected, command)


class StickAgain(unittest.TestCase):
    """The manual's lines that make a boot stick a stick for files again."""

    def test_a_boot_stick_gets_one_fat32_partition(self):
        image = os.path.join(os.path.dirname(os.path.abspath(ZEK)), "ZEKBOOT.IMG")
        text = transcript.section_text(TEXT, "Using the stick again")
        lines = the_one(re.findall(r"^```\n(wipefs .*?)^```$", text, re.M | re.S),
                        "Linux blocks").splitlines()
        if os.geteuid() != 0 or not os.path.exists(image):
            self.skipTest("loop devices need root, and the stick build/ZEKBOOT.IMG")
        for tool in ("wipefs", "parted", "mkfs.vfat"):
            if not shutil.which(tool):
                self.skipTest("no %s" % tool)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        stick = os.path.join(tmp.name, "stick.img")
        subprocess.run(["truncate", "-s", "64M", stick], check=True)
        subprocess.run(["dd", "if=" + image, "of=" + stick, "conv=notrunc", "status=none"],
                       check=True)
        p = subprocess.run(["losetup", "-f", "-P", "--show", stick], stdout=subprocess.PIPE,
                           text=True)
        if p.returncode != 0:
            self.skipTest("no loop device")
        device = p.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        for line in lines:
            command = line.replace("/dev/sdX1", device + "p1").replace("/dev/sdX", device)
            subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        with open(stick, "rb") as f:
            mbr = f.read(512)
            f.seek(2048 * 512)
            boot = f.read(512)
        entries = [mbr[446 + 16 * k:462 + 16 * k] for k in range(4)]
        self.assertEqual(mbr[510:], b"\x55\xAA")
        self.assertEqual(int.from_bytes(entries[0][8:12], "little"), 2048, "starts at 1 MiB")
        self.assertEqual([e for e in entries[1:] if any(e)], [], "one partition")
        self.assertEqual(boot[82:90], b"FAT32   ")
        self.assertNotIn(b"ZEKBOOT", mbr, "the floppy's file system is gone")


class BadSectors(Recipe):
    TITLE = "Finding every bad sector"

    def setUp(self):
        super().setUp()
        if FAULTFS == "none":
            self.skipTest("faultfs is not built: the build found no libfuse3-dev")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        self.fill(b"\x00")

    def served(self, sectors):
        return mounted(FAULTFS, self.disk, fail_read=sorted(sectors), direct_io=True)

    def test_each_transcript_on_a_drive_with_those_sectors_failing(self):
        tags = re.findall(r"^```console (unreadable=\S+)$", section(self.TITLE), re.M)
        self.assertTrue(tags)
        for tag in sorted(set(tags)):
            with self.served(int(s, 16) for s in tag.split("=")[1].split(",")) as disk:
                self.use(disk)
                self.transcript(runs(self.TITLE, tag))

    def test_loop_reaches_the_first_and_the_last_sector(self):
        loop = the_one([c for tag in set(re.findall(r"^```console (unreadable=\S+)$",
                                                    section(self.TITLE), re.M))
                        for c, _ in runs(self.TITLE, tag) if "while" in c], "loops")
        for failing in [[], [0, SECTORS - 1], [0, 1, 2]]:
            with self.served(failing) as disk:
                self.use(disk)
                self.assertEqual(self.output(loop), sum((read_error(s) for s in failing), []),
                                 failing)

    def test_capacity_filter_names_an_unreadable_sector(self):
        bad = 0x1234
        self.put(0, b"".join(signature(s) for s in range(SECTORS)))
        filter_ = the_one([c for c, _ in runs(BigAsItSays.TITLE) if "awk" in c], "filters")
        with self.served([bad]) as disk:
            self.use(disk)
            self.assertEqual(self.output(filter_), read_error(bad)[:1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
