#!/usr/bin/env python3
"""ZEK.EXE's drives and messages under wine: physical drives as wine serves
them (dosdevices/physicaldriveN linked to images), what a ZEK_DISKn that is
set but unusable does, the lines on standard error, a Ctrl-C while standard
output is stuck, and the writes to standard output.

Run by run.sh with test_windows, whose prefix and helpers it shares.
"""
import os
import re
import signal
import subprocess
import time
import unittest

import test_windows  # sets the paths
from test_windows import BANNER, EXE, SPAWN, environment, wine_run, windows_path
from linux import test_e2e as host_e2e
from zektest.text import (NO_DRIVE, WRITE_ERROR, WRITE_FAILED, dump, lines, listing, signed)

DOSDEVICES = os.path.join(os.environ["WINEPREFIX"], "dosdevices")


class Linked(host_e2e.Images):
    """Wine's \\\\.\\PhysicalDrive0 to 7, each linked to an image of its own:
    drive n + 1 has 8 + n sectors, every byte n."""

    def setUp(self):
        super().setUp()
        self.drives = []
        for n in range(8):
            path = self.image("pd%d.img" % n, bytes([n]) * (8 + n) * 512)
            link = os.path.join(DOSDEVICES, "physicaldrive%d" % n)
            os.symlink(path, link)
            self.addCleanup(os.remove, link)
            self.drives.append(path)

    def untouched(self, but=None):
        for n, path in enumerate(self.drives):
            if n != but:
                self.assertEqual(self.read(path), bytes([n]) * (8 + n) * 512, path)


class PhysicalDrives(Linked):
    def test_numbered_and_sized_in_order(self):
        # Drive n + 1 is PhysicalDriveN: not PhysicalDrive0 eight times.
        status, out, err = wine_run(["0"])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + lines(*[listing(d, 7 + d) for d in range(1, 9)]))

    def test_names_near_a_setting_are_other_names(self):
        # Only ZEK_DISK1 to 8 themselves name drives: a name that differs in
        # its first letter, is longer or shorter, or ends in another digit
        # leaves the physical drives in place.
        near = {"XEK_DISK1": "", "ZEK_DISK10": "", "ZEK_DISK": "", "ZEK_DISK9": "",
                "ZEK_DISK0": "", "_ZEK_DISK2": ""}
        status, out, err = wine_run(["0"], env=near)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + lines(*[listing(d, 7 + d) for d in range(1, 9)]))

    def test_read_from_its_own_drive(self):
        status, out, _ = wine_run(["-v", "-b", "9", "-n", "2", "4", "read"])
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + lines(dump(9, bytes([3]) * 16), dump(10, bytes([3]) * 16)))

    def test_sign_lands_on_its_own_drive_alone(self):
        status, out, _ = wine_run(["-v", "-b", "1", "-n", "2", "3", "sign"])
        self.assertEqual((status, out), (0, BANNER + b"..\r\n"))
        data = self.read(self.drives[2])
        self.assertEqual(data[512:1536], signed(1) + signed(2))
        self.assertEqual(data[:512] + data[1536:], bytes([2]) * 8 * 512)
        self.untouched(but=2)


class SetButUnusable(Linked):
    """Any ZEK_DISKn set, whatever its value, means the drives named and no
    other: never a physical drive in their place."""

    def test_no_value_reaches_the_physical_drives(self):
        cases = [
            ("", b"zek: ZEK_DISK1=: "),
            ("x" * 600, b"zek: ZEK_DISK1: the name is too long (more than 511 characters)\r\n"),
            ('""', b"zek: ZEK_DISK1=: "),
            ('"', b'zek: ZEK_DISK1=": '),
        ]
        for value, said in cases:
            with self.subTest(value=value[:8]):
                status, out, err = wine_run(["-v", "-n", "2", "1", "sign"], {1: value})
                self.assertEqual((status, out), (0, BANNER + lines(NO_DRIVE % 1)))
                self.assertTrue(err.startswith(said) and err.count(b"\r\n") == 1, err)
                status, out, _ = wine_run(["0"], {1: value})
                self.assertEqual(out, BANNER + lines(*[listing(d, 0) for d in range(1, 9)]))
        self.untouched()

    def test_a_name_in_lower_case(self):
        # Windows' names are the same in either case.
        status, out, err = wine_run(["0"], env={"zek_disk1": ""})
        self.assertEqual(out, BANNER + lines(*[listing(d, 0) for d in range(1, 9)]))
        self.assertTrue(err.startswith(b"zek: ZEK_DISK1=: "), err)

    def test_one_pair_of_quotes_dropped(self):
        path = windows_path(self.image("q.img", bytes(3 * 512)))
        for value in ('"%s"' % path, path):
            with self.subTest(value=value):
                status, out, err = wine_run(["2"], {2: value})
                self.assertEqual((status, out, err), (0, BANNER + lines(listing(2, 3)), b""))


class Volumes(unittest.TestCase):
    def test_a_volume_is_refused_naming_the_drives(self):
        for name in (r"\\.\C:", r"\\.\Z:"):
            with self.subTest(name=name):
                status, out, err = wine_run(["1"], {1: name})
                self.assertEqual((status, out), (0, BANNER + lines(listing(1, 0))))
                self.assertEqual(err, b"zek: ZEK_DISK1=%s: a volume, not a drive: name its drive, "
                                      b"\\\\.\\PhysicalDriveN\r\n" % name.encode())


@unittest.skipUnless(os.getuid() == 0, "needs root to run as another user")
class NotAdministrator(host_e2e.Images):
    """A drive as a user who is no administrator: wine's drive linked to an
    image that the user may read, so that only writes are denied, which on
    Windows is a policy's doing."""

    def run_as_other(self, mode, args):
        path = self.image("pd.img", bytes([7]) * 4 * 512)
        os.chmod(path, mode)
        os.chmod(self.dir.name, 0o755)
        prefix = test_windows.other_prefix()
        link = os.path.join(prefix, "prefix", "dosdevices", "physicaldrive9")
        os.symlink(path, link)
        self.addCleanup(os.remove, link)
        status, out, err = wine_run(args, {1: r"\\.\PhysicalDrive9"}, test_windows.as_other([]),
                                    exe=prefix + "/ZEK.EXE")
        self.assertEqual(self.read(path), bytes([7]) * 4 * 512)
        return status, out, err

    def test_writes_denied_by_a_policy(self):
        status, out, err = self.run_as_other(0o444, ["-v", "-n", "2", "1", "sign"])
        self.assertEqual((status, out), (0, BANNER + lines(WRITE_FAILED % (1, 0, 4, 1, 1, 3, 0),
                                                            WRITE_ERROR % (1, 0))))
        self.assertEqual(err, b"zek: ZEK_DISK1=\\\\.\\PhysicalDrive9: access denied for writing: "
                              b"a policy forbids writes to this drive\r\n")


class Messages(host_e2e.Images):
    def test_a_long_line_whole(self):
        name = "Z:\\" + "d" * 420 + "\\x.img"
        status, _, err = wine_run(["1"], {1: name})
        self.assertEqual(status, 0)
        self.assertRegex(err, re.escape(b"zek: ZEK_DISK1=" + name.encode() + b": ") + b"[^\r\n]+\r\n$")

    def test_windows_words_in_utf8(self):
        # Wine's Japanese for "path not found", as Windows gives it, whole.
        env = {"LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8"}
        status, _, err = wine_run(["1"], {1: "Z:\\no\\such\\dir\\x.img"}, env=env)
        self.assertEqual(status, 0)
        self.assertEqual(err, "zek: ZEK_DISK1=Z:\\no\\such\\dir\\x.img: パスが見つかりません\r\n".encode())

    def test_a_file_another_program_holds(self):
        path = self.image("held.img", bytes(4 * 512))
        env = environment({1: path}, {"ZEK_TEST_PROGRAM": windows_path(EXE),
                                      "ZEK_TEST_LINE": "zek -v 1 sign", "ZEK_TEST_HOLD": windows_path(path)})
        p = subprocess.run(["wine", SPAWN], env=env, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, BANNER + lines(WRITE_FAILED % (1, 0, 4, 1, 1, 3, 0), WRITE_ERROR % (1, 0)))
        self.assertEqual(p.stderr, b"zek: ZEK_DISK1=%s: the file is in use by another program\r\n" % path.encode())


class StuckOutput(host_e2e.Images):
    """Ctrl-C while nobody reads standard output: the run ends all the same,
    within seconds, and nothing printed goes out twice."""

    SECTORS = 1 << 21

    def run_stuck(self, args):
        path = os.path.join(self.dir.name, "big.img")
        with open(path, "wb") as f:
            f.truncate(self.SECTORS * 512)
        r, w = os.pipe()
        p = subprocess.Popen(["wine", EXE] + args, env=environment({1: path}), stdout=w)
        os.close(w)
        with os.fdopen(r, "rb") as reader:
            out = reader.read(4096)
            time.sleep(1.5)  # the pipe fills, and the run waits on it
            p.send_signal(signal.SIGINT)
            start = time.time()
            try:
                status = p.wait(timeout=20)
            finally:
                p.kill()
            waited = time.time() - start
            out += reader.read()
        self.assertEqual(status, 31)
        self.assertLess(waited, 10)
        return path, out

    def test_read_lines_once_in_order(self):
        _, out = self.run_stuck(["-v", "-n", "%X" % self.SECTORS, "1", "read"])
        body = out[len(BANNER):].split(b"\r\n")
        self.assertTrue(out.startswith(BANNER))
        whole = body[:-1]  # the last may be cut
        self.assertGreater(len(whole), 100)
        self.assertEqual(whole, [dump(s, bytes(16)).encode() for s in range(len(whole))])

    def test_no_more_dots_than_sectors_signed(self):
        path, out = self.run_stuck(["-v", "-n", "%X" % self.SECTORS, "1", "sign"])
        dots = out[len(BANNER):].count(b".")
        with open(path, "rb") as f:
            data = f.read((dots + 2) * 512)
        done = 0
        while done < dots + 2 and data[512 * done:512 * done + 512] == signed(done):
            done += 1
        # Each dot follows its sector's write; the dots not sent are dropped.
        self.assertGreater(dots, 100)
        self.assertLessEqual(dots, done)


@unittest.skipUnless(subprocess.run(["which", "strace"], capture_output=True).returncode == 0, "needs strace")
class OutputWrites(host_e2e.Images):
    def test_a_listing_in_one_write(self):
        # Standard output goes in whole buffers: not a write per character.
        disks = {n: self.image("o%d.img" % n, bytes(n * 512)) for n in range(1, 9)}
        trace = os.path.join(self.dir.name, "trace")
        status, out, _ = wine_run(["0"], disks, prefix=["strace", "-f", "-qq", "-e", "trace=write",
                                                        "-o", trace])
        self.assertEqual(status, 0)
        with open(trace) as f:
            writes = [l for l in f if re.search(r'write\(\d+, "Z', l)]
        self.assertEqual(len(writes), 1, writes)
        self.assertTrue(writes[0].rstrip().endswith("= %d" % len(out)), writes[0])


class Awake(host_e2e.Images):
    def test_kept_awake_from_the_first_transfer_to_the_end(self):
        # Wine's log of the calls to KERNEL32 shows the execution state
        # asked: the system kept on (80000001) and let go (80000000).
        path = self.image("a.img", bytes(4 * 512))
        for args, asked in ((["1"], []), (["-n", "2", "1", "read"], ["80000001", "80000000"]),
                            (["-n", "2", "1", "sign"], ["80000001", "80000000"])):
            with self.subTest(args=args):
                status, _, err = wine_run(args, {1: path}, env={"WINEDEBUG": "+relay"})
                self.assertEqual(status, 0)
                self.assertEqual(re.findall(rb"Call KERNEL32\.SetThreadExecutionState\(([0-9a-f]+)\)", err),
                                 [a.encode() for a in asked])


def tearDownModule():
    test_windows.tearDownModule()


if __name__ == "__main__":
    unittest.main(verbosity=1)
