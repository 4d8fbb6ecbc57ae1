#!/usr/bin/env python3
"""ZEK.EXE under wine: the end-to-end tables of build/zek, the same bytes as
build/zek, the command line split as Windows programs split it, Ctrl-C, and
physical drives as wine shows them.

Run by run.sh, which makes the wine prefix and keeps its server up; from the
environment: ZEK_EXE, ZEK_HOST (build/zek), ZEK_SPAWN (spawn.exe),
ZEK_OBJDUMP, and the package ZEK_WIN_ZIP with what it holds, ZEK_TXT and
ZEK_LICENSE.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

from linux import test_e2e as host_e2e
from zektest.text import lines
from zektest.text import (DRIVE_ABOVE_EIGHT, EXPECTED_DRIVE, INVALID_DRIVE, INVALID_SECTOR, WRITE_ERROR,
                     WRITE_FAILED, listing, usage)

EXE = os.environ["ZEK_EXE"]
HOST = os.environ["ZEK_HOST"]
SPAWN = os.environ["ZEK_SPAWN"]
BANNER = host_e2e.BANNER


def windows_path(path):
    """A Unix path as wine's drive Z: gives it to Windows programs."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def environment(disks, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEK_DISK")}
    for n, path in (disks or {}).items():
        env["ZEK_DISK%d" % n] = path
    env.update(extra or {})
    return env


def wine_run(args, disks=None, prefix=(), env=None, exe=None):
    """The run of host_e2e through wine: (status, stdout, stderr)."""
    p = subprocess.run(list(prefix) + ["wine", exe or EXE] + args, env=environment(disks, env),
                       capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


# The tables of build/zek, as they are, through ZEK.EXE.
host_e2e.run = wine_run
host_e2e.ZEK = EXE


class Listing(host_e2e.Listing):
    pass


class Reading(host_e2e.Reading):
    pass


class CommandLine(host_e2e.CommandLine):
    pass


# Wine's prefix belongs to its user; the run as another user has one of its
# own, made once for the suite, with its own copy of ZEK.EXE, and starts
# there: the build may lie where that user cannot go (root's clone in /root,
# mode 700).
OTHER_PREFIX = None


def as_other(command):
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            "env", "-C", OTHER_PREFIX, "WINEPREFIX=" + OTHER_PREFIX + "/prefix",
            "HOME=" + OTHER_PREFIX] + command


def other_prefix():
    global OTHER_PREFIX
    if OTHER_PREFIX is None:
        OTHER_PREFIX = tempfile.mkdtemp(prefix="zek-wine-nobody-")
        os.chmod(OTHER_PREFIX, 0o755)
        os.mkdir(OTHER_PREFIX + "/prefix")
        shutil.copy(EXE, OTHER_PREFIX + "/ZEK.EXE")
        for path in (OTHER_PREFIX, OTHER_PREFIX + "/prefix"):
            os.chown(path, 65534, 65534)
        subprocess.run(as_other(["wineserver", "-p"]), check=True)
        subprocess.run(as_other(["wineboot", "-i"]), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    return OTHER_PREFIX


def tearDownModule():
    global OTHER_PREFIX
    if OTHER_PREFIX:
        subprocess.run(as_other(["wineserver", "-k"]), capture_output=True)
        shutil.rmtree(OTHER_PREFIX, ignore_errors=True)
        OTHER_PREFIX = None


class Writing(host_e2e.Writing):
    @unittest.skipUnless(os.getuid() == 0, "needs root to run as another user")
    def test_read_only_image(self):
        # Wine as root writes whatever the mode says: the run is nobody's,
        # whom Windows refuses the file for writing (access denied).
        os.chmod(self.target, 0o444)
        os.chmod(self.dir.name, 0o755)
        other_prefix()
        status, out, err = wine_run(["-v", "-n", "2", "3", "sign"], self.disks, as_other([]),
                                    exe=OTHER_PREFIX + "/ZEK.EXE")
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + lines(WRITE_FAILED % (3, 0, 64, 1, 1, 3, 0),
                                             WRITE_ERROR % (3, 0)))
        self.assertEqual(err, b"zek: ZEK_DISK3=%s: access denied\r\n" % self.target.encode())
        self.check_range(0, 0, None)


class ShrunkDuringTheRun(host_e2e.ShrunkDuringTheRun):
    def run_and_cut(self, args, path):
        with subprocess.Popen(["wine", EXE] + args, env=environment({1: path}),
                              stdout=subprocess.PIPE) as p:
            first = p.stdout.read(4096)
            os.truncate(path, self.LEFT * 512)
            rest = p.stdout.read()
            self.assertEqual(p.wait(timeout=60), 0)
        return first + rest

    def ends(self, signed):
        # The cut comes from outside wine, which no share mode stops: the
        # sector being written as it comes may land past the new end, and
        # fails; nothing is written after it.
        return (self.LEFT * 512, (signed + 1) * 512)


class SameBytes(host_e2e.Images):
    """ZEK.EXE prints what build/zek prints, to a pipe and to a file, with
    images named by Unix paths and by Windows paths."""

    CASES = [
        ["0"], ["-h"], ["-?"], ["1"], ["3"], ["-v", "-b", "5", "-n", "3", "1", "read"],
        ["-v", "-b", "1E", "-n", "4", "1", "read"], ["-v", "-n", "3", "3", "sign"],
        ["-v", "-x", "1234", "-b", "1", "-n", "2", "3", "write"], ["1", "-q"], ["12"],
        ["-v", "-v", "-n", "2", "2", "read"],
    ]

    def setUp(self):
        super().setUp()
        self.content = bytes((i * 31 + 7) & 0xFF for i in range(32 * 512))

    def both(self, args, disks, windows):
        """Each program's output and status on fresh copies of the images."""
        results = []
        for program in (HOST, EXE):
            paths = {n: self.image("%s%d.img" % (os.path.basename(program), n), data)
                     for n, data in disks.items()}
            if program == EXE and windows:
                paths = {n: windows_path(p) for n, p in paths.items()}
            command = [program] + args if program == HOST else ["wine", EXE] + args
            out_file = os.path.join(self.dir.name, "out")
            with open(out_file, "wb") as f:
                status = subprocess.run(command, env=environment(paths), stdout=f,
                                        stderr=subprocess.DEVNULL, timeout=60).returncode
            piped = subprocess.run(command, env=environment(paths), capture_output=True,
                                   timeout=60)
            results.append((status, self.read(out_file), piped.returncode, piped.stdout))
        return results

    def test_every_case(self):
        disks = {1: self.content, 3: self.content[:40 * 512 // 2], 2: bytes(1000)}
        for args in self.CASES:
            for windows in (False, True):
                with self.subTest(args=args, windows=windows):
                    host, exe = self.both(args, disks, windows)
                    self.assertEqual(exe, host)


class Arguments(unittest.TestCase):
    """The command line as Windows gives it, split as the C run time splits
    it; ZEK shows the argument it takes for a drive number."""

    def run_line(self, line, program=None):
        env = environment({}, {"ZEK_TEST_PROGRAM": windows_path(EXE), "ZEK_TEST_LINE": line})
        p = subprocess.run(["wine", SPAWN], env=env, capture_output=True, timeout=60)
        return p.returncode, p.stdout

    def drive_error(self, text):
        return usage(INVALID_DRIVE, text)

    def test_splitting(self):
        cases = [
            (r'zek "a b"', "a b"),
            (r'zek a"b c"d', "ab cd"),
            (r'zek "a\"b"', 'a"b'),
            (r'zek a\\"b c"', r"a\b c"),
            (r'zek a\\\"b', r'a\"b'),
            (r'zek a\b\\c', r"a\b\\c"),
            (r'zek "a""b"', 'a"b'),
            (r'zek "a"""', 'a"'),
            ('zek\t\t x\ty', "x"),
            (r'"C:\a b\zek.exe" "x y"', "x y"),
            (r'"C:\a b\z"k.exe q', "q"),
            (r'z"ek x"y z', "z"),
            ("zek caf\u00e9\u4e00", "caf\u00e9?"),
        ]
        for line, arg in cases:
            with self.subTest(line=line):
                status, out = self.run_line(line)
                self.assertEqual(status, 0)
                self.assertEqual(out, self.drive_error(arg).replace(
                    b"\xc3\xa9", b"\xe9") if "\u00e9" in arg else self.drive_error(arg))

    def test_arguments_after_the_first(self):
        self.assertEqual(self.run_line(r'zek -v "9" r"ea"d'), (0, BANNER + lines(DRIVE_ABOVE_EIGHT % 9)))
        self.assertEqual(self.run_line(r'zek "-"v -"b" 10000000000000000'),
                         (0, usage(INVALID_SECTOR, "10000000000000000")))
        self.assertEqual(self.run_line('zek  '), (0, usage(EXPECTED_DRIVE, "")))
        self.assertEqual(self.run_line('zek ""'), (0, self.drive_error("")))
        # A quote in the program's name quotes the rest of the line.
        self.assertEqual(self.run_line(r'zek\"x y'), self.run_line('zek'))


class Interrupted(host_e2e.Images):
    """Ctrl-C ends a run with status 31, as on DOS, with everything written
    kept: the dots printed, and the sectors signed."""

    SECTORS = 1 << 22  # 2 GiB, sparse: far more than a run signs before Ctrl-C

    def signing(self):
        path = os.path.join(self.dir.name, "sign.img")
        with open(path, "wb") as f:
            f.truncate(self.SECTORS * 512)
        return path, ["wine", EXE, "-v", "-n", "%X" % self.SECTORS, "1", "sign"]

    def check_signed(self, path, out):
        self.assertTrue(out.startswith(BANNER), out[:80])
        dots = out[len(BANNER):].count(b".")
        self.assertGreater(dots, 0)
        with open(path, "rb") as f:
            data = f.read((dots + 2) * 512)
        signed = 0
        while signed < dots + 2 and data[512 * signed:512 * signed + 4] == struct.pack("<I", signed):
            signed += 1
        # Each dot follows its sector's write; one more may have gone.
        self.assertIn(signed, (dots, dots + 1))

    def test_sigint(self):
        path, command = self.signing()
        with subprocess.Popen(command, env=environment({1: path}), stdout=subprocess.PIPE) as p:
            out = p.stdout.read(8192)
            p.send_signal(signal.SIGINT)
            out += p.stdout.read()
            self.assertEqual(p.wait(timeout=30), 31)
        self.check_signed(path, out)

    def test_ctrl_c_on_a_terminal(self):
        path, command = self.signing()
        out_file = os.path.join(self.dir.name, "out")
        master, slave = pty.openpty()

        def terminal():  # the pty as the run's own terminal, where ^C is SIGINT
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        with open(out_file, "wb") as out:
            p = subprocess.Popen(command, env=environment({1: path}), stdin=slave, stdout=out,
                                 stderr=slave, preexec_fn=terminal)
        os.close(slave)
        try:
            deadline = time.time() + 30
            while os.path.getsize(out_file) < 8192 and time.time() < deadline:
                time.sleep(0.02)
            os.write(master, b"\x03")
            while p.poll() is None and time.time() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        break
            self.assertEqual(p.wait(timeout=30), 31)
        finally:
            if p.poll() is None:
                p.kill()
            os.close(master)
        self.check_signed(path, self.read(out_file))


class LostOutput(host_e2e.Images):
    def test_a_pipe_nobody_reads(self):
        # Said once; the run goes on, every sector signed, and fails.
        path = self.image("s.img", bytes(8 * 512))
        reader, writer = os.pipe()
        os.close(reader)
        try:
            p = subprocess.run(["wine", EXE, "-v", "-n", "8", "1", "sign"], env=environment({1: path}),
                               stdout=writer, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual((p.returncode, p.stderr), (1, b"zek: standard output failed\r\n"))
        self.assertEqual(self.read(path)[7 * 512:7 * 512 + 4], struct.pack("<I", 7))


class Progress(host_e2e.Images):
    """ZEK_PROGRESS=1 with standard error in a pipe: whole lines ended by CR
    LF, the end's line last, and standard output as without them. The clock
    is the tests' own (ZEK_TEST_CLOCK), so that the lines come at once."""

    def test_a_log_gets_whole_lines(self):
        path = self.image("p.img", bytes(200 * 512))
        args = ["wine", EXE, "-v", "-n", "A0", "1", "sign"]
        runs = [subprocess.run(args, env=environment({1: path}, {"ZEK_PROGRESS": on, "ZEK_TEST_CLOCK": "300"}),
                               capture_output=True, timeout=60) for on in ("1", "0")]
        self.assertEqual(runs[0].stdout, runs[1].stdout)
        self.assertEqual((runs[0].returncode, runs[1].stderr), (0, b""))
        lines = runs[0].stderr.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertGreater(len(lines), 3)
        for line in lines[:-2]:
            self.assertRegex(line, rb"^zek: drive 1: \d+ of 160 \(\d+\.\d%\), \d+ sectors/s, [\dhmins ]+ left$")
        self.assertRegex(lines[-2], rb"^zek: drive 1: 160 sectors in \d+ s, \d+ sectors/s$")


    def test_console_ends_showing_the_output_alone(self):
        # Wine's console on a pseudo-terminal passes the line's escape
        # sequences on; the screen model of the Linux tests reads them.
        from linux.test_progress import END, Screen, in_pty
        path = self.image("q.img", bytes(200 * 512))
        for args in (["-v", "-n", "A0", "1", "read"], ["-v", "-n", "A0", "1", "sign"]):
            with self.subTest(args=args):
                runs = [in_pty(["wine", EXE] + args, environment({1: path}, dict(on, ZEK_TEST_CLOCK="300")), 80)
                        for on in ({}, {"ZEK_PROGRESS": "0"})]
                self.assertEqual([status for _, _, status in runs], [0, 0])
                got, today = runs[0][0], runs[1][0]
                self.assertRegex(got, rb"zek: drive 1: \d+ of 160 \(")
                screen, want = Screen(80), Screen(80)
                screen.feed(got)
                want.feed(today + END.search(got).group(0))
                self.assertEqual(screen.text(), want.text())


class PhysicalDrives(host_e2e.Images):
    """\\\\.\\PhysicalDriveN through a link in wine's dosdevices. Wine fails
    every disk query, so a drive there is sized as a file is, and one that
    has no length as a file (a loop device) lists with 0 and says why; a
    PhysicalDrive that is not there is no drive, without a word."""

    def link(self, target):
        name = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "physicaldrive9")
        os.symlink(target, name)
        self.addCleanup(os.remove, name)

    def check_listed(self, sectors):
        status, out, err = wine_run(["0"], {1: r"\\.\PhysicalDrive9", 2: r"\\.\PhysicalDrive8"})
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + lines(listing(1, sectors), *[listing(d, 0) for d in range(2, 9)]))
        err = err.split(b"\r\n")
        if sectors == 0:
            self.assertEqual(err[0], b"zek: ZEK_DISK1=\\\\.\\PhysicalDrive9: not a disk image or physical drive")
            err = err[1:]
        self.assertTrue(err[0].startswith(b"zek: ZEK_DISK2=\\\\.\\PhysicalDrive8: "), err)
        self.assertEqual(err[1:], [b""])

    def test_image(self):
        self.link(self.image("d.img", bytes(64 * 512)))
        self.check_listed(64)

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("losetup"), "needs root and losetup")
    def test_loop_device(self):
        image = self.image("loop.img", bytes(64 * 512))
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device: " + loop.stderr.strip())
        self.addCleanup(subprocess.run, ["losetup", "-d", loop.stdout.strip()])
        self.link(loop.stdout.strip())
        self.check_listed(0)

    def test_without_names_the_drives_are_physical_drives_0_to_7(self):
        # Wine shows what it has of the machine's disks (only listed here,
        # never read or written): eight drive lines, and nothing on stderr.
        status, out, err = wine_run(["0"])
        self.assertEqual((status, err), (0, b""))
        body = out[len(BANNER):].split(b"\r\n")
        self.assertEqual([l.split(b" len ")[0] for l in body[:-1]],
                         [b"Drive %d" % d for d in range(1, 9)])


class Program(unittest.TestCase):
    def test_imports_kernel32_alone(self):
        dump = subprocess.run([os.environ["ZEK_OBJDUMP"], "-p", EXE], capture_output=True,
                              text=True, check=True).stdout
        dlls = [l.split(":", 1)[1].strip().upper() for l in dump.splitlines() if "DLL Name:" in l]
        self.assertEqual(dlls, ["KERNEL32.DLL"])

    def test_package(self):
        with zipfile.ZipFile(os.environ["ZEK_WIN_ZIP"]) as z:
            self.assertEqual(sorted(z.namelist()), ["LICENSE.TXT", "ZEK.EXE", "ZEK.TXT"])
            for name, path in (("ZEK.EXE", EXE), ("ZEK.TXT", os.environ["ZEK_TXT"])):
                with open(path, "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)
            with open(os.environ["ZEK_LICENSE"], "rb") as f:
                self.assertEqual(z.read("LICENSE.TXT"), f.read().replace(b"\n", b"\r\n"))


if __name__ == "__main__":
    unittest.main(verbosity=1)
