#!/usr/bin/env python3
"""The progress line of build/zek on standard error: on a pseudo-terminal, in
pipes byte for byte, and on a small model of a terminal's screen, where the
output with the line drawn and erased among it must leave exactly what the
output alone leaves, and the end's line after it.

Usage: test_progress.py path/to/zek path/to/slowpwrite.so

ZEK_TEST_CLOCK makes every look at the clock a fixed step, so that the line
shows without waiting; slowpwrite.so slows each write, so that each dot goes
out on its own, between the line's draws."""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

ZEK = SLOW = None
SECTOR = 512
TEST_CLOCK = {"ZEK_TEST_CLOCK": "300"}
SLOW_WRITES = {"LD_PRELOAD": "", "ZEK_TEST_PWRITE_US": "4000"}
LINE = re.compile(rb"zek: drive 1: \d+ of \d+ \(\d+\.\d%\), \d+ sectors/s, [\dhmins ]+ left")
END = re.compile(rb"zek: drive 1: (\d+)( of \d+)? sectors in [\dhmins ]+, \d+ sectors/s\r*\n"
                 rb"(zek: drive 1: stopped at sector (\d+) = ([0-9A-F]+)H\r*\n)?")


class Screen:
    """What a terminal of cols columns shows of the bytes it was sent, every
    row that scrolled off kept: printable bytes with the wrap held back at
    the last column, CR, LF, BS and the sequences ESC [ n A, B, C, K, 2K
    (and ESC [ ? 25 l and h, which hide and show the cursor).
    Anything else fails, so that the line uses nothing beyond them."""

    def __init__(self, cols, rows=24):
        self.cols, self.rows = cols, rows
        self.lines = [[" "] * cols for _ in range(rows)]
        self.top = 0  # the history row at the screen's top
        self.y = self.x = 0
        self.wrap = False

    def down(self):
        self.y += 1
        if self.y == self.rows:
            self.y -= 1
            self.top += 1
            self.lines.append([" "] * self.cols)

    def row(self):
        return self.lines[self.top + self.y]

    def feed(self, data):
        i = 0
        while i < len(data):
            c = data[i]
            i += 1
            if c == 0x1B:
                hide = re.match(rb"\[\?25[lh]", data[i:])  # the cursor hidden and shown (wine's console)
                if hide:
                    i += hide.end()
                    continue
                m = re.match(rb"\[(\d*)([ABCK])", data[i:])
                if not m:
                    raise AssertionError("unknown sequence %r" % data[i - 1:i + 6])
                i += m.end()
                self.sequence(int(m.group(1) or b"0"), m.group(2))
            elif c == 0x0D:
                self.x, self.wrap = 0, False
            elif c == 0x0A:
                self.down()
                self.wrap = False
            elif c == 0x08:
                self.x, self.wrap = max(self.x - 1, 0), False
            elif 0x20 <= c < 0x7F:
                if self.wrap:
                    self.x, self.wrap = 0, False
                    self.down()
                self.row()[self.x] = chr(c)
                if self.x == self.cols - 1:
                    self.wrap = True
                else:
                    self.x += 1
            else:
                raise AssertionError("control byte %#x" % c)

    def sequence(self, n, what):
        self.wrap = False
        if what == b"A":
            self.y = max(self.y - max(n, 1), 0)
        elif what == b"B":
            self.y = min(self.y + max(n, 1), self.rows - 1)
        elif what == b"C":
            self.x = min(self.x + max(n, 1), self.cols - 1)
        elif n == 2:
            self.row()[:] = [" "] * self.cols
        elif n == 0:
            self.row()[self.x:] = [" "] * (self.cols - self.x)
        else:
            raise AssertionError("ESC [ %d K" % n)

    def text(self):
        rows = ["".join(r).rstrip() for r in self.lines]
        while rows and not rows[-1]:
            rows.pop()
        return rows


def in_pty(argv, env, cols, stdout_pipe=False, until=None, then=None):
    """Runs argv with standard error (and output, unless stdout_pipe) on a
    new pseudo-terminal of cols columns: (what the terminal got, what the
    pipe got, status). When the terminal's bytes match until, then(process)
    is called once."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))
    out_r = out_w = None
    if stdout_pipe:
        out_r, out_w = os.pipe()
    p = subprocess.Popen(argv, env=env, stdin=slave, stdout=out_w if stdout_pipe else slave,
                         stderr=slave, start_new_session=True)
    os.close(slave)
    if out_w is not None:
        os.close(out_w)
    got, piped = b"", b""
    fds = [master] + ([out_r] if out_r is not None else [])
    while fds:
        for fd in select.select(fds, [], [], 30)[0]:
            try:
                part = os.read(fd, 65536)
            except OSError:
                part = b""
            if not part:
                fds.remove(fd)
                os.close(fd)
            elif fd == master:
                got += part
            else:
                piped += part
        if until is not None and until.search(got):
            then(p)
            until = None
    return got, piped, p.wait()


class Progress(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.image = os.path.join(self.dir, "disk.img")
        with open(self.image, "wb") as f:
            f.truncate(400 * SECTOR)

    def env(self, progress=None, slow=False, **more):
        env = dict(os.environ, ZEK_DISK1=self.image, **TEST_CLOCK)
        env.pop("ZEK_PROGRESS", None)
        if progress is not None:
            env["ZEK_PROGRESS"] = progress
        if slow:
            env.update(SLOW_WRITES, LD_PRELOAD=SLOW)
        env.update(more)
        return env

    def test_screen_shows_the_output_alone_then_the_end(self):
        # Dots wrapping at 40 columns (80 and 120 of them fill rows exactly),
        # dump lines, and quiet runs; the line is cut to the terminal.
        cases = [(["-v", "-n", "A0", "1", "sign"], 40, True), (["-v", "-n", "78", "1", "write"], 80, True),
                 (["-v", "-n", "A0", "1", "read"], 80, False), (["-v", "-n", "100", "1", "read"], 40, False),
                 (["-n", "100", "1", "sign"], 132, False), (["-b", "8", "-n", "50", "1", "read"], 40, False)]
        for args, cols, slow in cases:
            with self.subTest(args=args, cols=cols):
                today, _, status = in_pty([ZEK] + args, self.env("0", slow), cols)
                self.assertEqual(status, 0)
                got, _, status = in_pty([ZEK] + args, self.env(None, slow), cols)
                self.assertEqual(status, 0)
                self.assertIn(b"\033[K", got)  # the line was drawn
                ends = END.findall(got)
                self.assertEqual(len(ends), 1)
                want = Screen(cols)
                want.feed(today + END.search(got).group(0))
                screen = Screen(cols)
                screen.feed(got)
                self.assertEqual(screen.text(), want.text())
                # Every line drawn fits a row without wrapping it.
                for drawn in re.findall(rb"\r\n?([^\r\n\033]*)\033\[K", got):
                    self.assertLess(len(drawn), cols, drawn)

    def test_output_to_a_pipe_keeps_its_bytes(self):
        for args in (["-v", "-n", "A0", "1", "sign"], ["-v", "-n", "A0", "1", "read"]):
            with self.subTest(args=args):
                today = subprocess.run([ZEK] + args, env=self.env("0", True), capture_output=True)
                err, out, status = in_pty([ZEK] + args, self.env(None, True), 80, stdout_pipe=True)
                self.assertEqual((out, status), (today.stdout, today.returncode))
                self.assertRegex(err, LINE)
                # Drawn at the row's start, erased at the end, the end's line alone after it.
                self.assertTrue(err.startswith(b"\r"))
                self.assertTrue(re.search(rb"\r\033\[K" + END.pattern + rb"$", err), err[-200:])

    def test_a_log_gets_whole_lines(self):
        run = subprocess.run([ZEK, "-v", "-n", "A0", "1", "sign"], env=self.env("1"), capture_output=True)
        today = subprocess.run([ZEK, "-v", "-n", "A0", "1", "sign"], env=self.env("0"), capture_output=True)
        self.assertEqual(run.stdout, today.stdout)
        lines = run.stderr.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertGreater(len(lines), 3)
        for line in lines[:-2]:
            self.assertRegex(line, b"^" + LINE.pattern + b"$")
        self.assertRegex(lines[-2] + b"\n", b"^zek: drive 1: 160 sectors in")

    def test_off_and_short_runs_look_as_before(self):
        # ZEK_PROGRESS=0, and a run that is over within a second or two.
        for env in (self.env("0"), self.env(None, ZEK_TEST_CLOCK="0"), self.env("1", ZEK_TEST_CLOCK="0")):
            with self.subTest(progress=env.get("ZEK_PROGRESS")):
                got, _, _ = in_pty([ZEK, "-v", "-n", "20", "1", "sign"], env, 80)
                self.assertNotIn(b"zek:", got)
                self.assertNotIn(b"\033", got)

    def test_a_failed_write_ends_with_its_position(self):
        # Sector 30h refuses its write for want of memory, until the run
        # gives up on it.
        env = self.env(None, True, ZEK_TEST_PWRITE_ENOMEM="48:1000000")
        got, _, status = in_pty([ZEK, "-v", "-n", "A0", "1", "sign"], env, 80)
        screen = Screen(80)
        screen.feed(got)
        rows = screen.text()
        self.assertEqual(status, 0)
        self.assertEqual(rows[-3], "Write error for drive 1 at sector 00000030", rows)
        self.assertRegex(rows[-2], "^zek: drive 1: 48 of 160 sectors in .* sectors/s$")
        self.assertEqual(rows[-1], "zek: drive 1: stopped at sector 48 = 30H")
        # The complaint where it always was, after the dots on their row,
        # and nothing of the line left.
        self.assertIn("\n" + "." * 48 + "zek: ZEK_DISK1=", "\n".join(rows))
        env["ZEK_PROGRESS"] = "0"
        today, _, _ = in_pty([ZEK, "-v", "-n", "A0", "1", "sign"], env, 80)
        want = Screen(80)
        want.feed(today + END.search(got).group(0))
        self.assertEqual(rows, want.text())

    def test_ctrl_c_ends_with_the_position(self):
        def interrupt(p):
            os.killpg(p.pid, signal.SIGINT)

        got, _, status = in_pty([ZEK, "-n", "190", "1", "sign"], self.env(None, True), 80,
                                until=LINE, then=interrupt)
        self.assertEqual(status, 31)
        end = END.search(got)
        self.assertIsNotNone(end, got[-300:])
        self.assertEqual(int(end.group(1)), int(end.group(4)))
        self.assertLess(int(end.group(1)), 0x190)
        self.assertEqual(int(end.group(4)), int(end.group(5), 16))


if __name__ == "__main__":
    ZEK, SLOW = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
