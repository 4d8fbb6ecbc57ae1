#!/usr/bin/env python3
"""The manual's script that finds a fake stick's real size, run from its text
on fake sticks that the tests' FUSE file system serves.

    test_realsize.py ZEK FAULTFS MANUAL

A fake stick claims more sectors than its image holds; beyond the image its
sectors wrap onto the image from its start, or are lost and read as zeros.
The script is the plain block of "Finding a stick's real size" that starts
with "#!/bin/bash"; its transcripts are the blocks "```console realsize" (drive
2 of the manual's example machine, 64 MiB, as it is) and "```console realsize
wrap=HEX" or "drop=HEX" (a stick of that size that claims 64 MiB).
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import unittest

from zektest import transcript
from zektest.faultfs import mounted

ZEK, FAULTFS, MANUAL = sys.argv[1:4]
TITLE = "Finding a stick's real size"
TEXT = transcript.section_text(transcript.section_text(transcript.document(MANUAL), "Recipes"),
                               TITLE)
SCRIPT = re.findall(r"^```\n(#!/bin/bash\n.*?)^```$", TEXT, re.M | re.S)
FAKE = re.compile(r"Drive 2 holds [0-9.]+ MiB, not (\d+): "
                  r"([0-9A-F]{8}) is there, ([0-9A-F]{8}) is not\.$")
MIB = 2048


class RealSize(unittest.TestCase):

    def setUp(self):
        if FAULTFS == "none":
            self.skipTest("faultfs is not built: the build found no libfuse3-dev")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        self.assertEqual(len(SCRIPT), 1, "the manual has one script")

    def folder(self):
        """A folder with build/zek and realsize.sh as the manual gives it."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        env = transcript.folder(tmp.name, ZEK)
        with open(os.path.join(tmp.name, "realsize.sh"), "w") as f:
            f.write(SCRIPT[0])
        return tmp.name, env

    def stick(self, work, name, claim, real, beyond):
        """A fake stick of `claim` sectors over an image of `real`, in work."""
        image = os.path.join(work, name + ".img")
        subprocess.run(["truncate", "-s", str(real * 512), image], check=True)
        log = os.path.join(work, name + ".log")
        return mounted(FAULTFS, image, direct_io=True, claim=claim, beyond=beyond, log_to=log), log

    def realsize(self, work, env, disk):
        p = subprocess.run(["bash", "realsize.sh", "2"], cwd=work,
                           env=dict(env, ZEK_DISK2=disk), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        self.assertEqual(p.returncode, 0, p.stdout)
        return p.stdout.splitlines()

    def test_the_manual_shows_what_it_prints(self):
        tags = sorted(set(re.findall(r"^```console (realsize.*)$", TEXT, re.M)))
        self.assertEqual([t.split()[1].split("=")[0] for t in tags if " " in t],
                         ["drop", "wrap"])
        for tag in tags:
            work, env = self.folder()
            runs = list(transcript.transcripts(TEXT, tag=tag))
            if tag == "realsize":
                disk = os.path.join(work, "disk2.img")
                subprocess.run(["truncate", "-s", "64M", disk], check=True)
                env["ZEK_DISK2"] = disk
                self.assertEqual(transcript.run(runs, work, env), 0, tag)
                continue
            beyond, real = tag.split()[1].split("=")
            served, _ = self.stick(work, "fake", 0x20000, int(real, 16), beyond)
            with served as disk:
                env["ZEK_DISK2"] = disk
                self.assertEqual(transcript.run(runs, work, env), 0, tag)

    def found(self, claim, real, beyond, before=b""):
        """What the script makes of one stick: its bounds, and the transfers
        the stick served (first sector, sectors) for writes."""
        work, env = self.folder()
        served, log = self.stick(work, "fake", claim, real, beyond)
        with open(os.path.join(work, "fake.img"), "r+b") as f:
            f.write(before)
        with served as disk:
            out = self.realsize(work, env, disk)
        with open(log) as f:
            writes = [tuple(map(int, l.split()[1:3])) for l in f if l.startswith("w ")]
        return out, writes

    def test_each_fake_stick_is_found_to_within_1_mib(self):
        claim = 1 << 25  # "16 GiB": two rounds
        cases = [(claim // k, beyond) for k in (2, 4, 16) for beyond in ("wrap", "drop")]
        cases += [(0x1234567, "wrap"), (0x1234567, "drop"), (5000, "wrap"), (5000, "drop")]
        cases = [(claim,) + c for c in cases]
        # A round of 2400 sectors apart (300 MiB): one more round
        cases += [(614400, 307200, "wrap"), (614400, 307200, "drop")]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda c: self.found(*c), cases))
        for (claim, real, beyond), (out, writes) in zip(cases, results):
            case = "%s stick of %X sectors: %s" % (beyond, real, out)
            m = FAKE.match(out[0]) if len(out) == 1 else None
            self.assertTrue(m, case)
            there, not_there = int(m.group(2), 16), int(m.group(3), 16)
            self.assertEqual(int(m.group(1)), claim // MIB, case)
            self.assertTrue(there < real <= not_there, case)
            self.assertLessEqual(not_there - there, MIB, case)
            self.assertLessEqual(len(writes), 3 * 255, case)
            self.assertEqual({n for _, n in writes}, {1}, "single sectors: " + case)

    def test_signs_of_a_partition_signed_before_are_not_the_stick_s(self):
        # The partition at 1 MiB signed as a drive of its own: sector s holds
        # the sign of s - 2048, here up to the first sector the script signs.
        claim, real = 1 << 25, 1 << 23
        signed = b"".join((s - MIB).to_bytes(4, "little") + bytes(508)
                          for s in range(MIB, claim // 256))
        out, _ = self.found(claim, real, "drop", bytes(MIB * 512) + signed)
        m = FAKE.match(out[0]) if len(out) == 1 else None
        self.assertTrue(m, out)
        self.assertTrue(int(m.group(2), 16) < real <= int(m.group(3), 16), out)

    def test_a_stick_that_holds_all_it_says(self):
        work, env = self.folder()
        disk = os.path.join(work, "whole.img")
        subprocess.run(["truncate", "-s", str((1 << 25) * 512), disk], check=True)
        out = self.realsize(work, env, disk)
        self.assertEqual(len(out), 1, out)
        self.assertTrue(out[0].startswith("Drive 2: every sector tried holds its address"), out)

    def test_a_drive_without_sectors(self):
        work, env = self.folder()
        p = subprocess.run(["bash", "realsize.sh", "2"], cwd=work, env=env,
                           stdout=subprocess.PIPE, text=True)
        self.assertNotEqual(p.returncode, 0)
        self.assertEqual(p.stdout, "Drive 2 has no sectors.\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
