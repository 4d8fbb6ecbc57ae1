#!/usr/bin/env python3
"""build/zek on block devices: loop devices over image files, and over a file
served by our FUSE file system that fails chosen sectors or every cache flush.
Needs root for losetup; skips without it.

Usage: test_devices.py path/to/zek path/to/faultfs
"""
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from zektest.faultfs import mounted
from zektest.hostpipes import closes_after_writing, full_pipe
from zektest import text as zektext
from zektest.text import dump, lines, listing, signed
from zektest.text import READ_BEYOND, READ_ERROR, READ_FAILED, WRITE_ERROR, WRITE_FAILED

ZEK = FAULTFS = None
BANNER = lines(zektext.BANNER)
SECTORS = 2048  # 1 MiB, so that a read ahead of up to 1 MiB meets the end


@contextlib.contextmanager
def loop(backing):
    dev = subprocess.run(["losetup", "--find", "--show", backing], capture_output=True, text=True,
                         check=True).stdout.strip()
    try:
        yield dev
    finally:
        subprocess.run(["losetup", "-d", dev], check=False)


def env_for(dev):
    """The environment with dev as drive 1 and no other drive."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEK_DISK")}
    env["ZEK_DISK1"] = dev
    return env


def zek(args, dev, **kw):
    return subprocess.run([ZEK] + args, env=env_for(dev), capture_output=True, timeout=120, **kw)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("losetup"), "needs root and losetup")
class Devices(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zekdev.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.content = bytes((s * 29 + i * 3) & 0xFF for s in range(SECTORS) for i in range(512))
        self.backing = os.path.join(self.dir, "backing.img")
        with open(self.backing, "wb") as f:
            f.write(self.content)

    def sector(self, s):
        return self.content[512 * s:512 * s + 512]

    def wait_for_signed(self, sector):
        """Until the run under way has signed a sector: it has started writing."""
        deadline = time.monotonic() + 20
        while self.after()[512 * sector:512 * sector + 512] != signed(sector):
            self.assertLess(time.monotonic(), deadline, "the run did not start writing")
            time.sleep(0.01)

    def after(self):
        with open(self.backing, "rb") as f:
            return f.read()

    @contextlib.contextmanager
    def faulty(self, **faults):
        """A loop device over the backing image as our FUSE file system serves it."""
        if not FAULTFS or not os.path.exists(FAULTFS):
            self.fail("faultfs was not built: install libfuse3-dev and pkg-config")
        with mounted(FAULTFS, self.backing, direct_io=True, **faults) as disk, loop(disk) as dev:
            yield dev

    def test_whole_device_read_and_sign(self):
        with loop(self.backing) as dev:
            p = zek(["-v", "-n", "%X" % (SECTORS + 1), "1", "read"], dev)
            self.assertEqual(p.stdout, BANNER + lines(*[dump(s, self.sector(s)) for s in range(SECTORS)]) + lines(
                READ_BEYOND % (1, SECTORS, SECTORS, 1),
                READ_ERROR % (1, SECTORS)))
            p = zek(["-b", "7", "-n", "%X" % (SECTORS - 8), "1", "sign"], dev)
            self.assertEqual((p.stdout, p.stderr), (BANNER, b""))
        after = self.after()
        for s in range(SECTORS):
            want = signed(s) if 7 <= s < SECTORS - 1 else self.sector(s)
            self.assertEqual(after[512 * s:512 * s + 512], want, "sector %d" % s)

    def test_read_ahead_keeps_the_first_failing_sector(self):
        # Windows grow to 1 MiB; bad sectors near their edges and at the ends.
        for bad in (0, 1, 2, 3, 64, 127, 128, 1000, SECTORS - 1):
            with self.subTest(bad=bad):
                with self.faulty(fail_read=[bad]) as dev:
                    p = zek(["-v", "-n", "%X" % SECTORS, "1", "read"], dev)
                self.assertEqual(p.stdout, BANNER + lines(*[dump(s, self.sector(s)) for s in range(bad)]) + lines(
                    READ_FAILED % (1, bad, SECTORS, 1, 1, 12, 0),
                    READ_ERROR % (1, bad)))

    def test_a_refused_write_fails_that_sector_and_no_other(self):
        with self.faulty(fail_write=[100]) as dev:
            p = zek(["-v", "-b", "60", "-n", "80", "1", "sign"], dev)
        self.assertEqual(p.stdout, BANNER + b"." * (100 - 0x60) + lines(
            WRITE_FAILED % (1, 100, SECTORS, 1, 1, 12, 0), WRITE_ERROR % (1, 0x64)))
        after = self.after()
        for s in range(SECTORS):
            want = signed(s) if 0x60 <= s < 100 else self.sector(s)
            self.assertEqual(after[512 * s:512 * s + 512], want, "sector %d" % s)

    def test_a_device_we_may_not_write_is_write_protected_and_says_why_once(self):
        # Mounted, its writes are refused as busy; set read-only in the
        # middle of a run (each sector takes 2 ms), as not permitted.
        if not shutil.which("mkfs.ext4"):
            self.skipTest("needs mkfs.ext4 (e2fsprogs)")
        mountpoint = os.path.join(self.dir, "mnt")
        os.mkdir(mountpoint)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.backing], check=True)
        with loop(self.backing) as dev:
            subprocess.run(["mount", dev, mountpoint], check=True)
            try:
                p = zek(["-v", "-n", "2", "1", "sign"], dev)
            finally:
                subprocess.run(["umount", mountpoint], check=True)
        self.assertEqual((p.stdout, p.stderr.decode()), (BANNER + lines(
            WRITE_FAILED % (1, 0, SECTORS, 1, 1, 3, 0), WRITE_ERROR % (1, 0)),
            "zek: ZEK_DISK1=%s: Device or resource busy: is it mounted?\n" % dev))

        with open(self.backing, "wb") as f:
            f.write(self.content)
        with self.faulty(write_delay_us=2000) as dev:
            p = subprocess.Popen([ZEK, "-v", "-n", "800", "1", "sign"], env=env_for(dev),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.wait_for_signed(1)
            subprocess.run(["blockdev", "--setro", dev], check=True)
            try:
                out, err = p.communicate(timeout=60)
            finally:  # the flag outlives the loop device, for whoever takes it next
                subprocess.run(["blockdev", "--setrw", dev], check=True)
        dots = len(out) - len(out[len(BANNER):].lstrip(b".")) - len(BANNER)
        self.assertEqual((out, err.decode()), (BANNER + b"." * dots + lines(
            WRITE_FAILED % (1, dots, SECTORS, 1, 1, 3, 0), WRITE_ERROR % (1, dots)),
            "zek: ZEK_DISK1=%s: Operation not permitted: is it set read-only?\n" % dev))
        after = self.after()
        self.assertEqual([s for s in range(SECTORS) if after[512 * s:512 * s + 512] != (
            signed(s) if s < dots else self.sector(s))], [])

    def check_refused(self, dev, said):
        """A sign of dev is write-protected with one line, said; a read goes on."""
        p = zek(["-v", "-b", "5", "-n", "1", "1", "read"], dev)
        self.assertEqual((p.stdout, p.stderr), (BANNER + lines(dump(5, self.sector(5))), b""))
        p = zek(["-v", "-n", "2", "1", "sign"], dev)
        self.assertEqual((p.stdout, p.stderr.decode()), (BANNER + lines(
            WRITE_FAILED % (1, 0, SECTORS, 1, 1, 3, 0), WRITE_ERROR % (1, 0)), "zek: ZEK_DISK1=%s: %s\n" % (dev, said)))
        self.assertEqual(self.after(), self.content)

    def test_a_device_another_program_holds_exclusively_is_not_written(self):
        # As a RAID or LVM set holds its members, or a partitioning tool its disk.
        with loop(self.backing) as dev:
            held = os.open(dev, os.O_RDONLY | os.O_EXCL)
            try:
                self.check_refused(dev, "Device or resource busy: in use by another program")
            finally:
                os.close(held)

    def test_an_active_swap_area_is_not_written_and_said(self):
        with loop(self.backing) as dev:
            subprocess.run(["mkswap", dev], capture_output=True, check=True)
            self.content = self.after()
            p = subprocess.run(["swapon", dev], capture_output=True)
            if p.returncode != 0:
                self.skipTest("the kernel refuses a swap area here: " + p.stderr.decode())
            try:
                self.check_refused(dev, "Device or resource busy: in use as swap")
            finally:
                subprocess.run(["swapoff", dev], check=True)

    def test_a_listing_or_a_read_closes_no_device_it_wrote(self):
        # Each such close has udev look at the device again.
        with loop(self.backing) as dev:
            for args in (["1"], ["-v", "-n", "40", "1", "read"]):
                with self.subTest(args=args):
                    self.assertEqual(closes_after_writing(dev, lambda: zek(args, dev)), 0)

    def test_a_device_without_sectors_is_said(self):
        free = subprocess.run(["losetup", "--find"], capture_output=True, text=True, check=True).stdout.strip()
        names = [free]
        try:
            with open("/sys/block/zram0/disksize") as f:
                if f.read().strip() == "0":
                    names.append("/dev/zram0")
        except OSError:
            print("note: no empty zram device here, only an unbound loop device tried")
        for dev in names:
            with self.subTest(dev=dev):
                p = zek(["1"], dev)
                self.assertEqual((p.stdout, p.stderr.decode()), (BANNER + lines(listing(1, 0)), (
                    "zek: ZEK_DISK1=%s: no sectors\n" % dev)))

    def test_a_sector_size_changed_under_a_run_is_said_or_kept_from_a_sign(self):
        # A sign holds the device exclusively: the kernel keeps its sector
        # size. Under a read, the change is said at the next trip.
        def resize(dev):
            return subprocess.run(["losetup", "--sector-size", "4096", dev], capture_output=True)
        with self.faulty(write_delay_us=2000) as dev:
            p = subprocess.Popen([ZEK, "-v", "-n", "100", "1", "sign"], env=env_for(dev),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.wait_for_signed(1)
            refused = resize(dev)
            out, err = p.communicate(timeout=60)
        self.assertIn(b"Device or resource busy", refused.stderr)
        self.assertEqual((out, err), (BANNER + b"." * 0x100 + lines(""), b""))
        with open(self.backing, "wb") as f:
            f.write(self.content)
        with self.faulty(read_delay_us=20000) as dev:
            p = subprocess.Popen([ZEK, "-v", "-n", "800", "1", "read"], env=env_for(dev),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            first = p.stdout.readline() + p.stdout.readline()  # the banner, sector 0
            self.assertEqual(resize(dev).returncode, 0)
            out, err = p.communicate(timeout=60)
        out = first + out
        shown = out[len(BANNER):].count(b"\n") - 2
        self.assertEqual((out, err.decode()), (BANNER + lines(*[dump(s, self.sector(s)) for s in range(shown)]) + lines(
            READ_FAILED % (1, shown, SECTORS, 1, 1, 12, 0), READ_ERROR % (1, shown)),
            "zek: ZEK_DISK1=%s: sector size now 4096 bytes, not 512\n" % dev))

    def test_the_cache_flush_at_the_end_is_made_and_its_failure_said(self):
        with self.faulty(fail_fsync=True) as dev:
            said = ("zek: ZEK_DISK1=%s: Input/output error\n" % dev).encode()
            # The normal end, and the end after a failed transfer.
            for args in (["-v", "-n", "3", "1", "sign"], ["-v", "-b", "7FE", "-n", "3", "1", "sign"]):
                with self.subTest(args=args):
                    p = zek(args, dev)
                    self.assertEqual(p.stderr, said)
                    self.assertTrue(p.stdout.startswith(BANNER + b".."))
            p = zek(["-v", "-n", "3", "1", "read"], dev)
            self.assertEqual(p.stderr, b"", "nothing written, nothing to flush")

    def test_ctrl_c_and_kills_flush_the_cache_too(self):
        for sig, status in ((signal.SIGINT, 31), (signal.SIGTERM, -signal.SIGTERM),
                            (signal.SIGHUP, -signal.SIGHUP), (signal.SIGQUIT, -signal.SIGQUIT),
                            (signal.SIGUSR1, -signal.SIGUSR1), (signal.SIGALRM, -signal.SIGALRM),
                            (signal.SIGIO, -signal.SIGIO), (signal.SIGPIPE, -signal.SIGPIPE)):
            with self.subTest(sig=sig.name):
                with open(self.backing, "wb") as f:
                    f.write(self.content)
                with self.faulty(fail_fsync=True, write_delay_us=2000) as dev:
                    p = subprocess.Popen([ZEK, "-v", "-n", "800", "1", "sign"], env=env_for(dev),
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.wait_for_signed(1)
                    p.send_signal(sig)
                    out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, status)
                # Under qemu-user the emulator names a signal that dumps
                # core itself; that line is not the program's.
                if os.environ.get("ZEK_QEMU_USER"):
                    err = re.sub(rb"qemu: uncaught target signal .*\n", b"", err)
                self.assertEqual(err, ("zek: ZEK_DISK1=%s: Input/output error\n" % dev).encode())
                dots = len(out) - len(BANNER)
                self.assertTrue(out.startswith(BANNER) and 0 < dots < 0x800 and out.endswith(b"."))
                after = self.after()
                for s in range(dots):
                    self.assertEqual(after[512 * s:512 * s + 512], signed(s), "sector %d" % s)


    def test_an_end_by_signal_waits_for_no_stuck_standard_error(self):
        # The device refuses its flush, and standard error is a full pipe
        # that nobody reads: the line naming the device is dropped.
        err_r, err_w = full_pipe()
        with self.faulty(fail_fsync=True, write_delay_us=500) as dev:
            p = subprocess.Popen([ZEK, "-v", "-n", "FFFF", "1", "sign"], env=env_for(dev),
                                 stdout=subprocess.PIPE, stderr=err_w)
            os.close(err_w)
            try:
                self.wait_for_signed(1)
                p.send_signal(signal.SIGINT)
                self.assertEqual(p.wait(timeout=10), 31)
            finally:
                p.kill()
                p.stdout.close()
                os.close(err_r)


if __name__ == "__main__":
    ZEK = os.path.abspath(sys.argv.pop(1))
    FAULTFS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
    unittest.main(verbosity=1)
