#!/usr/bin/env python3
"""The manual's QEMU lines for trying the boot disk, run as it gives them.

    test_manual_lines.py ZEKBOOT.IMG MANUAL

The lines are the plain blocks of "Making the boot disk" that start with
qemu-system. Each line without a window runs in a folder that holds
build/ZEKBOOT.IMG, on a pseudo-terminal as its standard input and output:
the prompt must come, `0` must list the drive that the line starts, and
Ctrl-A X must end QEMU. A line for the written stick gets, for /dev/sdX,
a loop device that the manual's own dd line has written. A line with a
window must be its twin without one, less the options for the terminal
alone, and must stop where there is no display as the manual says.
"""
import concurrent.futures
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from zektest import transcript

IMAGE, MANUAL = sys.argv[1:3]
TEXT = transcript.section_text(transcript.document(MANUAL), "Making the boot disk")
BLOCKS = [b.replace("\\\n", " ") for b in re.findall(r"^```\n(.*?)^```$", TEXT, re.M | re.S)]
LINES = [re.sub(r" +", " ", l) for b in BLOCKS for l in b.splitlines() if l.startswith("qemu-")]
HEADLESS = [l for l in LINES if "-display none" in l]
WINDOWED = [l for l in LINES if "-display none" not in l]
DD = [l for b in BLOCKS for l in b.splitlines() if l.startswith("dd ") and "/dev/sdX" in l]
STICK = 64 * 2048  # sectors of the stick the image is written to


def windowed(line):
    """What a line for the terminal alone is with QEMU's window."""
    for part in (" -display none", ",mux=on", " -mon chardev=s0"):
        line = line.replace(part, "")
    return line


class Session:
    """A line run by bash on a pseudo-terminal, in a folder of its own."""

    def __init__(self, line, work):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(["bash", "-c", line], cwd=work, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
        os.close(slave)
        self.seen = b""

    def until(self, text, seconds):
        end = time.monotonic() + seconds
        while text not in self.seen:
            ready, _, _ = select.select([self.master], [], [], max(0, end - time.monotonic()))
            if not ready:
                return False
            try:
                self.seen += os.read(self.master, 4096)
            except OSError:
                return False
        return True

    def run(self):
        """The listing at the prompt, and QEMU's status after Ctrl-A X."""
        try:
            if not self.until(b"ZEK> ", 120):
                return None, self.seen.decode("latin-1")
            start = len(self.seen)
            os.write(self.master, b"0\r")
            self.until(b"Drive 8 len", 30)
            self.until(b"ZEK> ", 10)
            listing = self.seen[start:].decode("latin-1").replace("\r", "")
            os.write(self.master, b"\x01x")
            return self.proc.wait(30), listing
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            os.close(self.master)


class ManualLines(unittest.TestCase):

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.work = self.tree(tmp.name)

    def tree(self, top):
        """A folder that holds build/ZEKBOOT.IMG: a copy of its own, since
        QEMU locks the image it starts, and other lines start it too."""
        os.makedirs(os.path.join(top, "build"))
        shutil.copy(IMAGE, os.path.join(top, "build", "ZEKBOOT.IMG"))
        return top

    def written_stick(self, work):
        """A loop device that the manual's dd line has written the image to."""
        if os.geteuid() != 0:
            self.skipTest("loop devices need root")
        stick = os.path.join(work, "stick.img")
        subprocess.run(["truncate", "-s", str(STICK * 512), stick], check=True)
        p = subprocess.run(["losetup", "-f", "--show", stick], stdout=subprocess.PIPE, text=True)
        if p.returncode != 0:
            self.skipTest("no loop device")
        device = p.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        self.assertEqual(len(DD), 1, "the manual's dd line for a stick")
        subprocess.run(["bash", "-c", DD[0].replace("/dev/sdX", device)], cwd=work,
                       check=True, stderr=subprocess.DEVNULL)
        return device

    def test_each_line_without_a_window_starts_the_prompt(self):
        self.assertEqual(len(HEADLESS), 4, LINES)
        sizes = {("i386", "if=floppy"): 0, ("x86_64", "ZEKBOOT"): 2880,
                 ("i386", "/dev/sdX"): STICK, ("x86_64", "/dev/sdX"): STICK}
        cases = []
        for n, line in enumerate(HEADLESS):
            size = [n for (arch, what), n in sizes.items()
                    if "qemu-system-" + arch + " " in line and what in line]
            self.assertEqual(len(size), 1, line)
            work = self.tree(os.path.join(self.work, str(n)))
            if "/dev/sdX" in line:
                line = line.replace("/dev/sdX", self.written_stick(work))
            cases.append((line, size[0], work))
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(lambda c: Session(c[0], c[2]).run(), cases))
        for (line, size, _), (status, listing) in zip(cases, results):
            self.assertIn("Drive 1 len %d = %XH\n" % (size, size), listing, line)
            self.assertEqual(status, 0, line)

    def test_each_line_with_a_window_is_its_twin_without(self):
        self.assertEqual(sorted(WINDOWED), sorted(windowed(l) for l in HEADLESS))

    def test_a_line_with_a_window_and_no_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        p = subprocess.run(["bash", "-c", WINDOWED[0]], cwd=self.work, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        self.assertIn("`%s`" % p.stdout.decode().strip(), " ".join(TEXT.split()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
