#!/usr/bin/env python3
"""The README's quick start for a stick on Linux, as a user follows it.

    test_quickstart.py ZEK README MANUAL

Its lines from the root shell on run in one shell over a loop device in
place of /dev/sdX; they and "A USB stick on Linux" name the stick alike, as
the recipes' drive 2; the sections it sends the user to come in the README
in the order it gives; the sample's line that prints the middle and the end
prints the ranges that the sample's sign loop takes.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from zektest import transcript

ZEK, README, MANUAL = sys.argv[1:4]
with open(README, encoding="utf-8") as f:
    TEXT = f.read()
QUICK = transcript.section_text(TEXT, "Quick start")
STICK = re.findall(r"^```sh\n(lsblk .*?)^```$", QUICK, re.M | re.S)


def root_lines(block):
    """The lines typed in the root shell, after `sudo -s`."""
    lines = block.splitlines()
    return lines[lines.index("sudo -s") + 1:]


class QuickStart(unittest.TestCase):

    def test_the_stick_lines_list_it_as_drive_2(self):
        self.assertEqual(len(STICK), 1, "one block for the stick")
        if os.geteuid() != 0:
            self.skipTest("loop devices need root")
        with tempfile.TemporaryDirectory() as work:
            env = transcript.folder(work, ZEK)
            image = os.path.join(work, "stick.img")
            subprocess.run(["truncate", "-s", "64M", image], check=True)
            p = subprocess.run(["losetup", "-f", "--show", image], stdout=subprocess.PIPE,
                               text=True)
            if p.returncode != 0:
                self.skipTest("no loop device")
            device = p.stdout.strip()
            try:
                script = "\n".join(root_lines(STICK[0])).replace("/dev/sdX", device)
                out = subprocess.run(["bash", "-c", script], cwd=work, env=env,
                                     stdout=subprocess.PIPE, text=True, check=True).stdout
            finally:
                subprocess.run(["losetup", "-d", device])
        self.assertIn("Drive 2 len 131072 = 20000H\n", out.replace("\r\n", "\n"))

    def test_a_usb_stick_on_linux_names_it_alike(self):
        usb = transcript.section_text(transcript.document(MANUAL), "A USB stick on Linux")
        block = re.findall(r"^```\n(sudo -s\n.*?)^```$", usb, re.M | re.S)
        self.assertEqual(len(block), 1)
        shown = [re.sub(r"/dev/\S+", "DEVICE", l) for l in block[0].splitlines()[1:]]
        self.assertEqual(shown, [re.sub(r"/dev/\S+", "DEVICE", l) for l in root_lines(STICK[0])])
        for text in (TEXT, usb):
            self.assertNotIn("sudo env", text)

    def test_the_sections_come_in_the_order_it_names_them(self):
        para = QUICK[QUICK.index("The recipes' lines for drive 2"):]
        para = para[:para.index("\n\n")]
        anchors = re.findall(r"\]\(#([^)]+)\)", para)[:3]
        self.assertEqual(len(anchors), 3, para)
        heads = [re.sub(r"[^a-z0-9 -]", "", h.lower()).replace(" ", "-")
                 for h in re.findall(r"^#+ (.*)$", TEXT, re.M)]
        where = [heads.index(a) for a in anchors]
        self.assertEqual(where, sorted(where), anchors)

    def test_the_sample_line_prints_the_ranges_it_signs(self):
        sample = transcript.section_text(transcript.document(MANUAL), "Checking a sample first")
        runs = list(transcript.transcripts(sample))
        line = [r for r in runs if r[0].startswith("size=")]
        loop = [c for c, _ in runs if c.endswith("sign; done")]
        self.assertEqual((len(line), len(loop)), (1, 1))
        ranges = re.search(r"for b in 0 ([^;]+);", loop[0]).group(1)
        self.assertEqual(line[0][1], [ranges])
        out = subprocess.run(["bash", "-c", line[0][0].replace("20000", "1DCD650")],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertIn("it prints `%s`" % out.strip(), " ".join(sample.split()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
