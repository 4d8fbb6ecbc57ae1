#!/usr/bin/env python3
"""build/zek on a hostile machine: closed standard descriptors, file systems
that refuse writes or fail reads, a second writer, a cutter, inherited signal
dispositions and masks, stops, output nobody reads (through a pipe, a socket
or a terminal, without /proc or as another user), low limits, busy files,
read-only mounts, very long command lines.

Usage: test_hostile.py path/to/zek path/to/slowpwrite.so [path/to/faultfs]
"""
import os
import pwd
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from zektest.faultfs import mounted
from zektest.hostpipes import closes_after_writing, full_pipe
from zektest import text as zektext
from zektest.text import dump, lines, listing, signed
from zektest.text import (NO_DRIVE, READ_BEYOND, READ_ERROR, READ_FAILED, WRITE_ERROR,
                     WRITE_FAILED)

ZEK = SLOW = FAULTFS = None
BANNER = lines(zektext.BANNER)


def env_with(disks):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZEK_DISK")}
    for n, path in disks.items():
        env["ZEK_DISK%d" % n] = path
    return env


def run(args, disks=(), **kw):
    p = subprocess.run([ZEK] + args, env=env_with(dict(disks)), capture_output=True, timeout=120, **kw)
    return p.returncode, p.stdout, p.stderr


ROOT = os.geteuid() == 0
root_only = unittest.skipUnless(ROOT and shutil.which("unshare") and shutil.which("setpriv"),
                                "needs root, unshare and setpriv (util-linux)")
NOBODY = pwd.getpwnam("nobody") if ROOT else None

# How the program is started: as it is, in a mount namespace whose /proc is
# an empty file system, or as another user than the one who owns its output.
WAYS = {
    "plain": [],
    "no_proc": ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$0" "$@"'],
    "other_user": ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"],
}


def opens_within(path, seconds):
    """Whether another program opens path, and so breaks any lease on it, in time."""
    t0 = time.monotonic()
    try:
        subprocess.run([sys.executable, "-c", "import sys; open(sys.argv[1], 'rb').close()", path],
                       timeout=seconds, check=True)
    except subprocess.TimeoutExpired:
        return False
    return time.monotonic() - t0 < seconds


def cut_within(path, size, seconds):
    """Whether another program cuts path to size in time (truncate(2), which waits for a lease)."""
    t0 = time.monotonic()
    try:
        subprocess.run([sys.executable, "-c", "import os, sys; os.truncate(sys.argv[1], int(sys.argv[2]))",
                        path, str(size)], timeout=seconds, check=True)
    except subprocess.TimeoutExpired:
        return False
    return time.monotonic() - t0 < seconds


def wait_until(test, what, seconds=20):
    deadline = time.monotonic() + seconds
    while not test():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting until " + what)
        time.sleep(0.01)


PF_EXITING = 0x4  # in the flags of /proc/PID/stat


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name: state, ppid... flags is [6]."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def state(pid):
    return stat_fields(pid)[0]


def syscall(pid):
    """The number and first argument of the system call that pid waits in."""
    with open("/proc/%d/syscall" % pid) as f:
        return tuple(f.read().split()[:2])


SLEEPING = ("230", "0x1")  # slowpwrite.so's wait before a pwrite: CLOCK_MONOTONIC
WRITING_OUT = ("1", "0x1")  # a write to standard output


def waits_in(pid, *calls):
    """Whether pid waits in one of the system calls (number, first argument)."""
    return syscall(pid) in calls and state(pid) in ("S", "D")


def io_of(pid, field):
    """What the kernel counts of pid's input and output, so that looking
    breaks no lease: syscw its write system calls (one a sector signed, and
    its output's), wchar the bytes they wrote."""
    with open("/proc/%d/io" % pid) as f:
        return int(dict(line.split(": ") for line in f.read().splitlines())[field])


def writes(pid):
    return io_of(pid, "syscw")


def dots_of(out):
    """The dots after the banner of a v1 write, and what follows them."""
    assert out.startswith(BANNER), out[:40]
    body = out[len(BANNER):]
    rest = body.lstrip(b".")
    return len(body) - len(rest), rest


class Dir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zekhostile.")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def image(self, name, sectors, content=None):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            if content is None:
                f.truncate(sectors * 512)
            else:
                f.write(content)
        return path

    def bytes_of(self, path):
        with open(path, "rb") as f:
            return f.read()


class ClosedStandardDescriptors(Dir):
    def run_closed(self, args, disks, closed):
        def close():
            for fd in closed:
                os.close(fd)
        subprocess.run([ZEK] + args, env=env_with(disks), preexec_fn=close, timeout=60,
                       stdin=None if 0 in closed else subprocess.DEVNULL,
                       stdout=None if 1 in closed else subprocess.DEVNULL,
                       stderr=None if 2 in closed else subprocess.DEVNULL)

    def test_no_output_lands_in_an_image(self):
        for closed in ((0, 1, 2), (1,), (2,), (1, 2), (0, 2)):
            with self.subTest(closed=closed):
                first = self.image("c.img", 128)
                second = self.image("d.img", 128)
                missing = os.path.join(self.dir, "missing.img")
                self.run_closed(["-v", "-v", "1", "read"], {1: first, 2: missing, 3: second}, closed)
                self.run_closed(["-v", "-v", "0"], {1: first, 2: missing, 3: second}, closed)
                self.assertEqual(self.bytes_of(first), bytes(128 * 512))
                self.assertEqual(self.bytes_of(second), bytes(128 * 512))

    def test_a_sign_with_output_closed_signs_its_range_and_nothing_else(self):
        path = self.image("s.img", 64)
        self.run_closed(["-v", "-b", "3", "-n", "5", "1", "sign"], {1: path}, (0, 1, 2))
        after = self.bytes_of(path)
        for s in range(64):
            self.assertEqual(after[512 * s:512 * s + 512], signed(s) if 3 <= s < 8 else bytes(512), s)


class RefusingFileSystem(Dir):
    """A FUSE file system that fails chosen sectors, as a disk with bad sectors would."""

    SECTORS = 64

    def setUp(self):
        super().setUp()
        if not FAULTFS or not os.path.exists(FAULTFS):
            self.fail("faultfs was not built: install libfuse3-dev and pkg-config")
        self.content = bytes((s * 11 + i) & 0xFF for s in range(self.SECTORS) for i in range(512))
        self.backing = self.image("backing.img", self.SECTORS, self.content)

    def sector(self, s):
        return self.content[512 * s:512 * s + 512]

    def test_a_refused_write_is_an_error_at_that_sector(self):
        cases = [
            # args, sectors written before the failure, dots
            (["-v", "-x", "55", "-b", "1E", "1", "write"], range(0), 0x1E),
            (["-v", "-b", "18", "-n", "10", "1", "sign"], range(0x18, 0x1E), 0x1E),
        ]
        for direct in (False, True):
            for args, written, failing in cases:
                with self.subTest(args=args, direct_io=direct):
                    self.image("backing.img", self.SECTORS, self.content)
                    with mounted(FAULTFS, self.backing, fail_write=[30], direct_io=direct) as disk:
                        status, out, _ = run(args, {1: disk})
                    self.assertEqual(status, 0)
                    self.assertEqual(out, BANNER + b"." * len(written) + lines(
                        WRITE_FAILED % (1, failing, self.SECTORS, 1, 1, 12, 0),
                        WRITE_ERROR % (1, failing)))
                    after = self.bytes_of(self.backing)
                    for s in range(self.SECTORS):
                        want = signed(s) if s in written else self.sector(s)
                        self.assertEqual(after[512 * s:512 * s + 512], want, "sector %d" % s)

    def test_a_write_does_not_read_its_neighbours(self):
        # Sector 20 cannot be read; sector 16 shares its page and is written.
        with mounted(FAULTFS, self.backing, fail_read=[20]) as disk:
            status, out, _ = run(["-v", "-x", "AB", "-b", "10", "-n", "2", "1", "write"], {1: disk})
        self.assertEqual(out, BANNER + lines(".."))
        after = self.bytes_of(self.backing)
        self.assertEqual(after[16 * 512:18 * 512], b"\xAB" * 1024)
        self.assertEqual(after[18 * 512:], self.content[18 * 512:])

    def test_a_read_stops_exactly_at_the_first_bad_sector(self):
        # Reading ahead must not move the failure, nor hide a sector before it.
        for bad in (1, 7, 40, 61):
            with self.subTest(bad=bad):
                with mounted(FAULTFS, self.backing, fail_read=[bad, bad + 1], direct_io=True) as disk:
                    status, out, _ = run(["-v", "-n", "40", "1", "read"], {1: disk})
                    _, again, _ = run(["-v", "-b", "%X" % (bad + 2), "-n", "3", "1", "read"], {1: disk})
                shown = min(bad, 0x40)
                self.assertEqual(out, BANNER + lines(*[dump(s, self.sector(s)) for s in range(shown)]) + (
                    lines(READ_FAILED % (1, bad, self.SECTORS, 1, 1, 12, 0),
                          READ_ERROR % (1, bad)) if bad < 0x40 else b""))
                good = [s for s in range(bad + 2, bad + 5) if s < self.SECTORS]
                tail = b"" if len(good) == 3 else lines(
                    READ_BEYOND % (1, self.SECTORS, self.SECTORS, 1),
                    READ_ERROR % (1, self.SECTORS))
                self.assertEqual(again, BANNER + lines(*[dump(s, self.sector(s)) for s in good]) + tail)


    def test_a_write_the_file_system_takes_only_part_of_fails_that_sector(self):
        for direct in (False, True):
            with self.subTest(direct_io=direct):
                self.image("backing.img", self.SECTORS, self.content)
                with mounted(FAULTFS, self.backing, short_write=[30], direct_io=direct) as disk:
                    status, out, _ = run(["-v", "-b", "18", "-n", "10", "1", "sign"], {1: disk})
                self.assertEqual(out, BANNER + b"." * 6 + lines(
                    WRITE_FAILED % (1, 30, self.SECTORS, 1, 1, 12, 0), WRITE_ERROR % (1, 0x1E)))

    def test_reads_ask_for_no_sector_outside_their_range(self):
        # Reading ahead stays inside the range: a bad sector just past it is
        # never asked for, one inside it at most twice, and the output is
        # that of reading one sector at a time.
        sectors, bad = 4096, 1000
        content = bytes((s * 5 + i) & 0xFF for s in range(sectors) for i in range(512))
        backing = self.image("big.img", sectors, content)
        cases = [  # first sector, count, drive (2 names the same file as 1)
            (0x300, 0x20000, 1),   # over the bad pair and past the end
            (0x100, 0x20000, 1),
            (0x3C0, 0x28, 1),      # ends just before the bad pair
            (0x10, 0x3D8, 1),      # the same over several windows
            (0x3E7, 1, 1),         # one sector, just before it
            (0x3EA, 0x10, 1),      # begins just after it
            (0x3C0, 0x28, 2),      # through the other name of the file
            (0xF00, 0x200, 1),     # runs past the drive's end
            (0xFF0, 0x10, 1),      # ends at the drive's end
            (0x1000, 2, 1),        # begins at the end
            (0xFFFFFFF0, 0x20, 1),  # its end past 32 bits
        ]
        for begin, count, drive in cases:
            with self.subTest(begin="%X" % begin, count="%X" % count, drive=drive):
                log = os.path.join(self.dir, "reads.log")
                with mounted(FAULTFS, backing, fail_read=[(bad, bad + 1)], direct_io=True, log_to=log) as disk:
                    _, out, _ = run(["-v", "-b", "%X" % begin, "-n", "%X" % count, str(drive), "read"],
                                    {1: disk, 2: disk})
                with open(log) as f:
                    reads = [tuple(map(int, line.split()[1:3])) for line in f if line.startswith("r")]
                os.unlink(log)
                end = min(begin + count, sectors)
                bad_in_range = begin <= bad < end
                stop = bad if bad_in_range else max(begin, end)
                tail = b""
                if bad_in_range:
                    tail = lines(READ_FAILED % (drive, bad, sectors, 1, 1, 12, 0),
                                 READ_ERROR % (drive, bad))
                elif begin + count > sectors:
                    tail = lines(READ_BEYOND % (drive, stop, sectors, 1),
                                 READ_ERROR % (drive, stop))
                self.assertEqual(out, BANNER + lines(*[dump(s, content[512 * s:512 * s + 16])
                                                       for s in range(begin, stop)]) + tail)
                self.assertEqual([r for r in reads if r[0] < begin or r[0] + r[1] > end], [],
                                 "reads outside the range")
                touching = [r for r in reads if r[0] <= bad < r[0] + r[1]]
                self.assertLessEqual(len(touching), 2 if bad_in_range else 0, touching)
                if not bad_in_range and stop - begin >= 0x100:
                    self.assertLess(len(reads), (stop - begin) // 16, "no reads ahead")

    def test_reads_stop_at_the_listed_end_of_a_drive_past_32_bits(self):
        # A sparse image of 2^32 + 16 sectors, listed as FFFFFFFFh long, whose
        # sector 2^32 is bad: the read of its last listed sectors asks the
        # file system for none at or past FFFFFFFFh.
        huge = os.path.join(self.dir, "huge.img")
        with open(huge, "wb") as f:
            try:
                f.truncate(((1 << 32) + 16) * 512)
            except OSError:
                self.skipTest("no sparse file of 2 TiB here")
        log = os.path.join(self.dir, "reads.log")
        with mounted(FAULTFS, huge, fail_read=[1 << 32], direct_io=True, log_to=log) as disk:
            _, out, _ = run(["-v", "-b", "FFFFFFFA", "-n", "10", "1", "read"], {1: disk})
        with open(log) as f:
            reads = [tuple(map(int, line.split()[1:3])) for line in f if line.startswith("r")]
        last = 0xFFFFFFFF
        self.assertEqual(out, BANNER + lines(*[dump(s, bytes(16)) for s in range(0xFFFFFFFA, last)]) + lines(
            READ_BEYOND % (1, last, last, 1), READ_ERROR % (1, last)))
        self.assertEqual([r for r in reads if r[0] + r[1] > last], [], "reads past the listed end")

    def test_each_dot_shows_before_the_next_slow_write(self):
        # Each write takes 0.5 s. The banner must come before sector 0 is
        # written, and each dot before the next sector is, not a write later.
        backing = self.image("slow.img", 8, b"\xFF" * 8 * 512)
        with mounted(FAULTFS, backing, write_delay_us=500000) as disk:
            p = subprocess.Popen([ZEK, "-v", "-n", "4", "1", "sign"], env=env_with({1: disk}),
                                 stdout=subprocess.PIPE)
            late = []
            got = b""
            while True:
                part = os.read(p.stdout.fileno(), 4096)
                if not part:
                    break
                after = self.bytes_of(backing)
                written = sum(after[512 * s:512 * s + 512] == signed(s) for s in range(8))
                first = 0 if not got else len(got) - len(BANNER) + 1  # banner 0, then dot 0 is 1...
                if written > first:
                    late.append((first, written))
                got += part
            p.wait(timeout=10)
        self.assertEqual(got, BANNER + b"...." + lines(""))
        self.assertEqual(late, [], "(what came first: 0 the banner, n dot n-1; sectors written by then)")

    def test_a_file_system_that_does_not_answer_holds_a_caught_signal_back_but_not_sigkill(self):
        # The run waits on its output (a pipe we do not read yet) while its
        # file system's daemon is stopped; then its next read ahead is a
        # request that nobody takes. Its SIGTERM waits, the kernel holding
        # the run in state D, until the daemon goes on, and is then the
        # run's end; SIGKILL ends the wait at once.
        sectors = 8192
        content = bytes((s * 3 + i) & 0xFF for s in range(sectors) for i in range(512))
        backing = self.image("stop.img", sectors, content)
        for last in (signal.SIGCONT, signal.SIGKILL):
            with self.subTest(then=last.name), mounted(FAULTFS, backing, direct_io=True) as disk:
                p = subprocess.Popen([ZEK, "-v", "-n", "%X" % sectors, "1", "read"], env=env_with({1: disk}),
                                     stdout=subprocess.PIPE)
                self.addCleanup(p.kill)
                wait_until(lambda: syscall(p.pid) == ("1", "0x1") and state(p.pid) == "S",
                           "the run waits on its output")
                disk.daemon.send_signal(signal.SIGSTOP)
                try:
                    got = []
                    reader = threading.Thread(target=lambda: got.append(p.stdout.read()), daemon=True)
                    reader.start()
                    wait_until(lambda: syscall(p.pid)[0] == "17", "the run waits for its file system")
                    p.send_signal(signal.SIGTERM)
                    # The request's interruption goes to a daemon that does
                    # not answer, and the kernel waits on for the answer.
                    wait_until(lambda: p.poll() is not None or state(p.pid) == "D", "the kernel holds the run")
                    self.assertEqual((p.poll(), state(p.pid)), (None, "D"), "the run did not wait")
                    if last == signal.SIGKILL:
                        # The read is given up; the end waits for the daemon
                        # to answer the closing of the file.
                        p.kill()
                        wait_until(lambda: int(stat_fields(p.pid)[6]) & PF_EXITING, "the run is ending", 5)
                    disk.daemon.send_signal(signal.SIGCONT)
                    self.assertEqual(p.wait(timeout=10), -last if last == signal.SIGKILL else -signal.SIGTERM)
                finally:
                    disk.daemon.send_signal(signal.SIGCONT)
                reader.join(timeout=10)
                whole = BANNER + lines(*[dump(s, content[512 * s:512 * s + 16]) for s in range(sectors)])
                self.assertGreater(len(got[0]), 65536)
                self.assertEqual(got[0], whole[:len(got[0])])

    def test_progress_shows_at_once_on_slow_storage(self):
        # As on a network file system: the banner and the first dots or dump
        # lines must not wait for the buffer to fill.
        sectors = 12000
        cases = [  # the run, the storage's delays, what comes first
            (["-v", "-n", "2EE0", "1", "sign"], {"write_delay_us": 1000}, BANNER + b"."),
            (["-v", "-n", "2EE0", "1", "read"], {"read_delay_us": 300000}, BANNER + b"00000000: "),
        ]
        for args, delays, want in cases:
            with self.subTest(args=args):
                backing = self.image("slow.img", sectors)
                with mounted(FAULTFS, backing, **delays) as disk:
                    p = subprocess.Popen([ZEK] + args, env=env_with({1: disk}),
                                         stdout=subprocess.PIPE)
                    try:
                        t0 = time.monotonic()
                        first = p.stdout.read(len(want))
                        waited = time.monotonic() - t0
                    finally:
                        p.kill()
                        p.communicate()
                self.assertEqual(first, want)
                self.assertLess(waited, 2.5, "the first output came after %.1f s" % waited)


class TwoWriters(Dir):
    def test_sectors_stay_whole(self):
        n = 200000
        path = self.image("t.img", 1 << 21)
        env = env_with({1: path})
        runs = [subprocess.Popen([ZEK, "-n", "%X" % n] + args, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
                for args in (["1", "sign"], ["-x", "A5A5A5A5A5A5A5A5", "1", "write"])]
        for p in runs:
            self.assertEqual(p.communicate(timeout=300), (BANNER, b""), "both runs write their range")
        after = self.bytes_of(path)
        pattern = b"\xA5" * 512
        torn = [s for s in range(n) if after[512 * s:512 * s + 512] not in (signed(s), pattern)]
        self.assertEqual(torn[:10], [], "%d torn sectors" % len(torn))


def started(args, disks, ignore=(), block=(), stdout=subprocess.PIPE, group=False, env=None):
    """Starts zek with signals ignored or blocked, as nohup or a job control shell would;
    in a process group of its own (group), as a job that a shell can stop."""
    def prepare():
        for s in ignore:
            signal.signal(s, signal.SIG_IGN)
        if block:
            signal.pthread_sigmask(signal.SIG_BLOCK, set(block))
        if group:
            os.setpgid(0, 0)
    return subprocess.Popen([ZEK] + args, env=dict(env_with(disks), **(env or {})), stdout=stdout,
                            preexec_fn=prepare)


class InheritedSignals(Dir):
    def test_ignored_signals_stay_ignored(self):
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGTSTP):
            with self.subTest(sig=sig.name):
                path = self.image("n.img", 300000)
                # A job of its own, which a stop would stop.
                p = started(["-v", "-n", "40000", "1", "sign"], {1: path}, ignore=[sig], group=True)
                first = p.stdout.read(4096)  # well under way
                p.send_signal(sig)
                stuck = threading.Timer(60, p.kill)
                stuck.start()
                rest = p.stdout.read()
                stuck.cancel()
                p.stdout.close()
                self.assertEqual(p.wait(timeout=60), 0)
                self.assertEqual(first + rest, BANNER + b"." * 0x40000 + b"\r\n")
                after = self.bytes_of(path)
                for s in (0, 0x3FFFF):
                    self.assertEqual(after[512 * s:512 * s + 512], signed(s))

    def test_signals_that_end_nothing_leave_a_sign_whole(self):
        # A terminal resized, a child ended, urgent data, a job continued:
        # none ends a run part-way.
        path = self.image("w.img", 0x20000)
        p = started(["-v", "-n", "20000", "1", "sign"], {1: path})
        out = p.stdout.read(4096)  # well under way
        for sig in (signal.SIGWINCH, signal.SIGCHLD, signal.SIGURG, signal.SIGCONT):
            p.send_signal(sig)
            out += p.stdout.read(1024)
        out += p.stdout.read()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(out, BANNER + b"." * 0x20000 + b"\r\n")
        after = self.bytes_of(path)
        for s in (0, 0x1FFFF):
            self.assertEqual(after[512 * s:512 * s + 512], signed(s))

    def test_blocked_signals_are_unblocked(self):
        path = self.image("b.img", 1 << 20)
        p = started(["-v", "-n", "100000", "1", "read"], {1: path}, block=[signal.SIGINT, signal.SIGTERM])
        p.stdout.read(4096)
        p.send_signal(signal.SIGINT)
        p.stdout.read()
        self.assertEqual(p.wait(timeout=60), 31)

    def test_a_cut_during_a_sign_is_seen_with_io_and_bus_signals_blocked(self):
        path = self.image("cut.img", 1 << 19)
        p = started(["-v", "-n", "80000", "1", "sign"], {1: path}, block=[signal.SIGIO, signal.SIGBUS])
        first = p.stdout.read(4096)
        os.truncate(path, 2048 * 512)
        out = first + p.stdout.read()
        self.assertEqual(p.wait(timeout=60), 0)
        dots = len(out) - len(out[len(BANNER):].lstrip(b".")) - len(BANNER)
        self.assertEqual(out, BANNER + b"." * dots + lines(
            WRITE_FAILED % (1, dots, 1 << 19, 1, 1, 12, 0),
            WRITE_ERROR % (1, dots)))
        self.assertEqual(os.path.getsize(path), 2048 * 512)

    def ended_sign(self, sig, pwrite_us, under_way):
        """A -v sign of 1024 sectors over an image of FFh, each pwrite
        waiting pwrite_us first, ended by sig once under_way(pid) holds: its
        status, the dots it printed and the sectors it signed, which are
        the first ones and the only ones."""
        sectors = 1024
        path = self.image("h.img", sectors, b"\xFF" * sectors * 512)
        out = os.path.join(self.dir, "out.txt")
        env = dict(env_with({1: path}), LD_PRELOAD=SLOW, ZEK_TEST_PWRITE_US=str(pwrite_us))
        with open(out, "wb") as f:
            p = subprocess.Popen([ZEK, "-v", "-n", "%X" % sectors, "1", "sign"], env=env, stdout=f,
                                 preexec_fn=limited(resource.RLIMIT_CORE, 0))
            wait_until(lambda: under_way(p.pid), "the run is under way")
            os.kill(p.pid, sig)
            status = p.wait(timeout=10)
        dots, rest = dots_of(self.bytes_of(out))
        self.assertEqual(rest, b"")
        after = self.bytes_of(path)
        written = sum(after[512 * s:512 * s + 512] == signed(s) for s in range(sectors))
        self.assertEqual(after[512 * written:], b"\xFF" * (sectors - written) * 512)
        return status, dots, written

    def test_every_ending_signal_sends_the_output_held_when_it_comes(self):
        # Each sector's write takes 2 ms, and dots wait in the buffer up to a
        # tenth of a second: a signal must send those it finds there. Sent
        # by a program, SIGIO, SIGPIPE and SIGXFSZ end the run too, although
        # the kernel's own (a lease wanted, a write that failed) do not.
        # Signals 32 and 33 belong to the C library: the run cannot take
        # them, and they end it where it stands.
        cases = [(signal.SIGINT, 31), (signal.SIGTERM, -signal.SIGTERM), (signal.SIGRTMIN, -signal.SIGRTMIN),
                 (signal.SIGRTMAX, -signal.SIGRTMAX), (signal.SIGIO, -signal.SIGIO),
                 (signal.SIGPIPE, -signal.SIGPIPE), (signal.SIGXFSZ, -signal.SIGXFSZ), (32, -32), (33, -33)]
        for sig, status in cases:
            with self.subTest(sig=getattr(sig, "name", sig)):
                ended, dots, written = self.ended_sign(sig, 2000, lambda pid: writes(pid) >= 20)
                self.assertEqual(ended, status)
                if sig not in (32, 33):
                    self.assertIn(dots, (written - 1, written), "dots held back when the signal came")

    def test_an_end_inside_a_sector_s_write_leaves_as_many_dots_as_sectors_written(self):
        # Each pwrite waits 50 ms before it is made, and the signal comes
        # then: the run ends at once, that sector unwritten, and every
        # sector written before it has its dot.
        for sig, status in ((signal.SIGINT, 31), (signal.SIGTERM, -signal.SIGTERM)):
            with self.subTest(sig=sig.name):
                ended, dots, written = self.ended_sign(
                    sig, 50000, lambda pid: writes(pid) >= 4 and waits_in(pid, SLEEPING))
                self.assertEqual((ended, dots), (status, written))


class OutputOnTime(Dir):
    def test_no_dot_waits_for_more_than_a_tenth_of_a_second(self):
        # Each pwrite takes 1 ms, fast enough that dots wait in the buffer
        # until they are a tenth of a second old. Every 50 ms we take what
        # has come and count the sectors written whose dots have not: never
        # 0.3 s of writes. Counted in the run's own writes, so that a loaded
        # machine, which holds back the run or us, makes no gap of its own.
        sectors = 3000
        path = self.image("t.img", sectors)
        p = started(["-v", "-n", "%X" % sectors, "1", "sign"], {1: path},
                    env={"LD_PRELOAD": SLOW, "ZEK_TEST_PWRITE_US": "1000"})
        fd = p.stdout.fileno()
        os.set_blocking(fd, False)
        got, behind = b"", []
        while p.poll() is None:
            time.sleep(0.05)
            try:
                # The output's bytes count for less than a sector.
                written = io_of(p.pid, "wchar") // 512
            except (OSError, KeyError):  # it has just ended
                break
            # Taken after the count, so that we, held back, see fewer behind.
            try:
                while part := os.read(fd, 65536):
                    got += part
            except BlockingIOError:
                pass
            behind.append(written - max(len(got) - len(BANNER), 0))
        os.set_blocking(fd, True)
        got += p.stdout.read()
        p.stdout.close()
        self.assertEqual(p.wait(timeout=10), 0)
        self.assertEqual(got, BANNER + b"." * sectors + b"\r\n")
        self.assertGreater(len(behind), 10)
        self.assertLess(max(behind), 300, "sectors written whose dots had not come")


class WritingToAFile(Dir):
    """Runs that write an image all the time, their output going to a file:
    the only waits are the image's, so only the lease logic lets others in."""

    SECTORS = 1 << 20

    def start(self, disks, block=(), env=None, under_way=1000):
        self.out = os.path.join(self.dir, "out.txt")
        with open(self.out, "wb") as f:
            p = started(["-v", "-n", "%X" % self.SECTORS, "1", "sign"], disks, block=block, stdout=f,
                        group=True, env=env)
        self.addCleanup(p.kill)
        # Dots reach the file within a tenth of a second of being made.
        wait_until(lambda: os.path.getsize(self.out) > len(BANNER) + under_way, "the run is under way")
        return p

    def output(self):
        with open(self.out, "rb") as f:
            return f.read()

    def check_cut_holds(self, p, path, cut):
        self.assertTrue(cut_within(path, cut * 512, 2), "the cut waits for zek")
        self.check_holds(p, path, cut)

    def check_holds(self, p, path, cut):
        """The run, cut to cut sectors, ends at the first sector it no
        longer has, and never makes the image long again."""
        self.assertEqual(p.wait(timeout=60), 0)
        dots, rest = dots_of(self.output())
        self.assertGreaterEqual(dots, cut)
        self.assertEqual(rest, lines(WRITE_FAILED % (1, dots, self.SECTORS, 1, 1, 12, 0),
                                     WRITE_ERROR % (1, dots)))
        self.assertEqual(os.path.getsize(path), cut * 512, "the image grew back")

    def test_a_cut_from_another_program_is_let_in_and_holds(self):
        # Two names for one image share its lease; SIGIO blocked at start is heard.
        for aliased in (False, True):
            for block in ((), (signal.SIGIO,)):
                with self.subTest(aliased=aliased, sigio_blocked=bool(block)):
                    path = self.image("cut.img", self.SECTORS)
                    disks = {1: path, 2: path} if aliased else {1: path}
                    p = self.start(disks, block)
                    self.check_cut_holds(p, path, 2048)

    def test_the_run_holds_a_lease_through_either_name_of_its_image(self):
        # A program that opens the image without waiting is refused while
        # the run holds the lease: now and then, since each try breaks it.
        # Held open by another program at the start, it is leased once that
        # program lets go.
        for aliased, held in ((False, False), (True, False), (False, True)):
            with self.subTest(aliased=aliased, held_open_at_start=held):
                path = self.image("lease.img", self.SECTORS)
                other = os.open(path, os.O_RDONLY) if held else None
                p = self.start({1: path, 2: path} if aliased else {1: path})
                if held:
                    os.close(other)

                def refused():
                    try:
                        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                    except BlockingIOError:
                        return True
                    return False
                wait_until(refused, "a lease is held")
                p.kill()
                p.wait()

    def test_a_cut_that_lands_while_a_sector_is_written_waits_for_it(self):
        # Each pwrite takes 2 ms: a cut nearly always comes in the middle of one.
        self.assertTrue(os.path.exists(SLOW), SLOW)
        path = self.image("mid.img", self.SECTORS)
        p = self.start({1: path}, env={"LD_PRELOAD": SLOW, "ZEK_TEST_PWRITE_US": "2000"}, under_way=10)
        self.check_cut_holds(p, path, 8)

    def test_a_stop_that_lands_while_a_sector_is_written_waits_for_it(self):
        # Each pwrite takes 50 ms, and the stop comes inside one. Stopped
        # at once, the run would have looked at the size before the cut and
        # write past the end once continued.
        path = self.image("tstp.img", self.SECTORS)
        p = self.start({1: path}, env={"LD_PRELOAD": SLOW, "ZEK_TEST_PWRITE_US": "50000"}, under_way=1)
        wait_until(lambda: waits_in(p.pid, SLEEPING), "a sector is written")
        p.send_signal(signal.SIGTSTP)
        wait_until(lambda: state(p.pid) == "T", "the run is stopped")
        self.assertTrue(cut_within(path, 0, 2), "the cut waits for a stopped run")
        p.send_signal(signal.SIGCONT)
        self.check_holds(p, path, 0)

    def test_a_stopped_run_holds_nobody_and_goes_on_when_continued(self):
        for sig in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            with self.subTest(sig=sig.name):
                path = self.image("stop.img", self.SECTORS)
                p = self.start({1: path})
                p.send_signal(sig)
                wait_until(lambda: state(p.pid) == "T", "the run is stopped")
                self.assertTrue(opens_within(path, 2), "another program waits for a stopped run")
                p.send_signal(signal.SIGCONT)
                wait_until(lambda: state(p.pid) != "T", "the run goes on")
                # It holds the image again: a cut waits for its sector, then holds.
                self.check_cut_holds(p, path, 4096)


class OutputNobodyReads(Dir):
    """A pipe, a socket or a terminal that nobody reads: the run is stuck on
    its output, and must neither keep others from its image nor outlive a
    signal, whatever /proc and its rights let it do."""

    def stuck_output(self, kind):
        """(the descriptor zek gets as standard output, the ends we keep)"""
        if kind == "pipe":
            r, w = os.pipe()
            return w, [r]
        if kind == "socket":
            a, b = socket.socketpair()
            return a.detach(), [b.detach()]
        master, slave = os.openpty()
        return slave, [master]

    def stuck_run(self, way, kind, path):
        give, keep = self.stuck_output(kind)
        for fd in keep:
            self.addCleanup(os.close, fd)
        p = subprocess.Popen(WAYS[way] + [ZEK, "-v", "-n", "FFFFF", "1", "sign"], env=env_with({1: path}),
                             stdout=give, stderr=subprocess.DEVNULL, start_new_session=kind == "terminal",
                             process_group=None if kind == "terminal" else 0)
        os.close(give)
        self.addCleanup(p.kill)
        # The buffer is full and the run waits on its output.
        wait_until(lambda: p.poll() is not None or waits_in(p.pid, WRITING_OUT), "the run waits on its output")
        self.assertIsNone(p.poll(), "the run ended on its own")
        return p

    def image_for(self, way):
        path = self.image("o.img", 1 << 20)
        if way == "other_user":  # its own image, so that it may hold a lease on it
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
        return path

    def check_ends(self, way, kind, sig, status):
        path = self.image_for(way)
        p = self.stuck_run(way, kind, path)
        self.assertTrue(opens_within(path, 2), "another program waits for the image")
        p.send_signal(sig)
        try:
            self.assertEqual(p.wait(timeout=10), status)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end the run" % sig.name)

    def test_a_run_stopped_while_stuck_holds_nobody(self):
        path = self.image_for("plain")
        p = self.stuck_run("plain", "pipe", path)
        p.send_signal(signal.SIGTSTP)
        wait_until(lambda: state(p.pid) == "T", "the run is stopped")
        self.assertTrue(opens_within(path, 2), "another program waits for a stopped run")
        p.send_signal(signal.SIGCONT)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), -signal.SIGTERM)

    def test_a_signal_between_writes_to_a_full_pipe_does_not_wait_for_it(self):
        # The pipe is full before the run starts; the signal comes while the
        # first sector is written (50 ms), before any output is sent.
        self.assertTrue(os.path.exists(SLOW), SLOW)
        path = self.image("f.img", 64)
        r, w = full_pipe()
        self.addCleanup(os.close, r)
        env = dict(env_with({1: path}), LD_PRELOAD=SLOW, ZEK_TEST_PWRITE_US="50000")
        p = subprocess.Popen([ZEK, "-v", "-n", "40", "1", "sign"], env=env, stdout=w)
        self.addCleanup(os.close, w)  # shared with the run, as a shell shares its terminal
        self.addCleanup(p.kill)
        # On a slow machine the output may be due before the write ends.
        wait_until(lambda: waits_in(p.pid, SLEEPING, WRITING_OUT), "the first sector is written")
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=10), -signal.SIGTERM)
        self.assertTrue(os.get_blocking(w), "standard output was left non-blocking")

    def test_no_byte_goes_out_twice_when_a_signal_cuts_a_write_short(self):
        # The reader takes a little, so that the run waits inside a write
        # that has delivered part of its bytes when SIGTERM comes.
        path = self.image("d.img", 1 << 16, bytes(range(256)) * (1 << 17))
        r, w = os.pipe()
        p = subprocess.Popen([ZEK, "-v", "-n", "10000", "1", "read"], env=env_with({1: path}), stdout=w)
        os.close(w)
        got = b""
        with os.fdopen(r, "rb", buffering=0) as f:
            for _ in range(40):
                got += f.read(4096)
            wait_until(lambda: waits_in(p.pid, WRITING_OUT), "the run waits on its output")
            p.send_signal(signal.SIGTERM)
            while True:
                part = f.read(65536)
                if not part:
                    break
                got += part
        self.assertEqual(p.wait(timeout=10), -signal.SIGTERM)
        expected = BANNER + lines(*[dump(s, bytes(range(16))) for s in range(0x10000)])
        self.assertEqual(got, expected[:len(got)], "bytes doubled or lost before the end")

    def test_every_ending_signal_ends_a_stuck_run_at_once(self):
        for sig, status in ((signal.SIGINT, 31), (signal.SIGTERM, -signal.SIGTERM),
                            (signal.SIGHUP, -signal.SIGHUP), (signal.SIGQUIT, -signal.SIGQUIT),
                            (signal.SIGUSR1, -signal.SIGUSR1), (signal.SIGALRM, -signal.SIGALRM)):
            with self.subTest(sig=sig.name):
                self.check_ends("plain", "pipe", sig, status)

    @root_only
    def test_any_output_without_proc_or_as_another_user(self):
        for way in WAYS:
            for kind in ("pipe", "socket", "terminal"):
                for sig, status in ((signal.SIGINT, 31), (signal.SIGTERM, -signal.SIGTERM)):
                    with self.subTest(way=way, output=kind, sig=sig.name):
                        self.check_ends(way, kind, sig, status)


class SharedOutput(Dir):
    """Standard output shared with other programs, as a shell shares its
    terminal: what a run does to it must not touch them."""

    def test_a_writer_sharing_the_pipe_never_fails_when_runs_end_by_signals(self):
        # Each run is ended while it writes a sector (2 ms each) with dots
        # pending, so that it sends them from its handler while `yes` writes
        # to the same pipe, which a reader keeps draining.
        self.assertTrue(os.path.exists(SLOW), SLOW)
        path = self.image("w.img", 1024)
        r, w = os.pipe()
        self.addCleanup(os.close, w)
        writer = subprocess.Popen(["yes"], stdout=w, stderr=subprocess.PIPE)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)

        def drain():
            with os.fdopen(r, "rb", buffering=0) as f:
                while f.read(65536):
                    pass
        threading.Thread(target=drain, daemon=True).start()
        env = dict(env_with({1: path}), LD_PRELOAD=SLOW, ZEK_TEST_PWRITE_US="2000")
        for n in range(100):
            p = subprocess.Popen([ZEK, "-v", "-n", "400", "1", "sign"], env=env, stdout=w)
            wait_until(lambda: writes(p.pid) > n % 40, "the run is under way")
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=10), -signal.SIGTERM)
            if writer.poll() is not None:
                self.fail("the writer failed at run %d: %s" % (n, writer.stderr.read()))
        self.assertTrue(os.get_blocking(w), "the pipe was left non-blocking")


def limited(resource_id, limit):
    def prepare():
        resource.setrlimit(resource_id, (limit, limit))
    return prepare


class Limits(Dir):
    def test_short_of_memory_is_never_a_bad_sector(self):
        path = self.image("m.img", 64)
        good = BANNER + lines(dump(0x10, bytes(16)), dump(0x11, bytes(16)))
        said = ("zek: ZEK_DISK1=%s: Cannot allocate memory\n" % path).encode()
        for kib in range(2000, 8001, 250):
            with self.subTest(address_space_kib=kib):
                p = subprocess.run([ZEK, "-v", "-b", "10", "-n", "2", "1", "read"], env=env_with({1: path}),
                                   capture_output=True, timeout=60,
                                   preexec_fn=limited(resource.RLIMIT_AS, kib * 1024))
                if p.returncode == 0 and p.stderr == said:
                    self.assertEqual(p.stdout, BANNER + lines(NO_DRIVE % 1))
                elif p.returncode == 0 or b"Read error" in p.stdout:
                    self.assertEqual((p.stdout, p.stderr), (good, b""))

    def test_a_write_short_of_memory_is_tried_again_and_never_a_medium_error(self):
        # The kernel refuses sector 7's write a few times, or every time.
        self.assertTrue(os.path.exists(SLOW), SLOW)
        cases = [  # refusals, sectors written, what follows the dots, standard error
            (3, 16, lines(""), ""),
            (1000, 7, lines(WRITE_FAILED % (1, 7, 64, 1, 1, 170, 0), WRITE_ERROR % (1, 0x7)),
             "zek: ZEK_DISK1=%s: sector 00000007: Cannot allocate memory\n"),
        ]
        for refusals, written, tail, said in cases:
            with self.subTest(refusals=refusals):
                path = self.image("m.img", 64)
                env = dict(env_with({1: path}), LD_PRELOAD=SLOW, ZEK_TEST_PWRITE_ENOMEM="7:%d" % refusals)
                p = subprocess.run([ZEK, "-v", "-n", "10", "1", "sign"], env=env, capture_output=True, timeout=60)
                self.assertEqual((p.returncode, p.stdout, p.stderr.decode()),
                                 (0, BANNER + b"." * written + tail, said % path if said else ""))
                after = self.bytes_of(path)
                self.assertEqual([s for s in range(64) if after[512 * s:512 * s + 512] != (
                    signed(s) if s < written else bytes(512))], [])

    def test_a_write_past_the_file_size_limit_fails_that_sector(self):
        path = self.image("f.img", 2048)
        out = os.path.join(self.dir, "out.txt")
        with open(out, "wb") as f:
            p = subprocess.run([ZEK, "-v", "-n", "800", "1", "sign"], env=env_with({1: path}), stdout=f,
                               timeout=60, preexec_fn=limited(resource.RLIMIT_FSIZE, 200 * 512))
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.bytes_of(out), BANNER + b"." * 200 + lines(
            WRITE_FAILED % (1, 200, 2048, 1, 1, 12, 0), WRITE_ERROR % (1, 0xC8)))
        after = self.bytes_of(path)
        self.assertEqual([s for s in range(2048) if after[512 * s:512 * s + 512] != (
            signed(s) if s < 200 else bytes(512))], [])


class ReaderGone(Dir):
    def test_a_run_without_reads_whose_reader_is_gone_ends_with_status_0(self):
        path = self.image("n.img", 4)
        for args in (["1"], ["-h"], ["-v", "-v", "9"]):
            with self.subTest(args=args):
                r, w = os.pipe()
                os.close(r)
                p = subprocess.run([ZEK] + args, env=env_with({1: path}), stdout=w, timeout=20)
                os.close(w)
                self.assertEqual(p.returncode, 0)

    def test_a_read_ends_when_nobody_can_take_its_output(self):
        path = self.image("r.img", 1 << 20)
        p = subprocess.Popen([ZEK, "-v", "-n", "FFFFF", "1", "read"], env=env_with({1: path}),
                             stdout=subprocess.PIPE)
        self.assertEqual(p.stdout.readline(), BANNER)
        p.stdout.close()
        self.assertEqual(p.wait(timeout=20), -signal.SIGPIPE)

    def test_a_sign_whose_reader_is_gone_signs_every_sector(self):
        n = 0x20000
        path = self.image("s.img", n + 1)
        for verbose in ([], ["-v"]):
            with self.subTest(verbose=verbose):
                p = subprocess.Popen([ZEK] + verbose + ["-n", "%X" % n, "1", "sign"], env=env_with({1: path}),
                                     stdout=subprocess.PIPE)
                p.stdout.close()
                self.assertEqual(p.wait(timeout=120), 0)
                after = self.bytes_of(path)
                self.assertEqual([s for s in range(n + 1) if after[512 * s:512 * s + 512] != (
                    signed(s) if s < n else bytes(512))][:5], [])


class OutputThatFails(Dir):
    """Standard output that takes nothing: said once, status 1; a read ends
    there, a write action writes its whole range."""

    def check(self, args, stdout, why, ignore_pipe=False):
        sectors = 0x4000
        path = self.image("f.img", sectors)
        def prepare():
            if ignore_pipe:  # as under `trap '' PIPE`
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        p = subprocess.run([ZEK] + args, env=env_with({1: path}), stdout=stdout, stderr=subprocess.PIPE,
                           timeout=60, preexec_fn=prepare)
        self.assertEqual((p.returncode, p.stderr.decode()), (1, "zek: standard output: %s\n" % why))
        if "sign" in args:
            after = self.bytes_of(path)
            self.assertEqual([s for s in range(sectors) if after[512 * s:512 * s + 512] != signed(s)][:5], [])

    def test_a_full_device_or_a_reader_gone_while_sigpipe_is_ignored(self):
        for args in (["-v", "-n", "4000", "1", "read"], ["-v", "-n", "4000", "1", "sign"], ["1"]):
            with self.subTest(args=args, output="/dev/full"), open("/dev/full", "wb") as full:
                self.check(args, full, "No space left on device")
            with self.subTest(args=args, output="a pipe without a reader, SIGPIPE ignored"):
                r, w = os.pipe()
                os.close(r)
                try:
                    self.check(args, w, "Broken pipe", ignore_pipe=True)
                finally:
                    os.close(w)

    @root_only
    def test_a_full_file_system(self):
        # The output lands on a file system of 16 KiB: what fitted is the
        # start of the whole output.
        path = self.image("d.img", 0x4000, bytes(range(256)) * 0x8000)
        room = os.path.join(self.dir, "room")
        os.mkdir(room)
        script = 'mount -t tmpfs -o size=16k none "$0" && { "$@" >"$0/out"; s=$?; cp "$0/out" "$0.out"; exit $s; }'
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, room, ZEK, "-v", "-n", "4000", "1", "read"],
                           env=env_with({1: path}), stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((p.returncode, p.stderr), (1, b"zek: standard output: No space left on device\n"))
        got = self.bytes_of(room + ".out")
        whole = BANNER + lines(*[dump(s, bytes(range(16))) for s in range(0x4000)])
        self.assertGreater(len(got), 8192)
        self.assertEqual(got, whole[:len(got)])


@root_only
class ReadOnlyMount(Dir):
    def test_an_image_on_a_read_only_mount_is_present_and_write_protected(self):
        path = self.image("ro.img", 64)
        script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"'
        def zek_ro(args):
            return subprocess.run(["unshare", "-m", "sh", "-c", script, self.dir, ZEK] + args,
                                  env=env_with({1: path}), capture_output=True, timeout=60)
        p = zek_ro(["1"])
        self.assertEqual((p.stdout, p.stderr), (BANNER + lines(listing(1, 64)), b""))
        p = zek_ro(["-v", "-n", "2", "1", "sign"])
        self.assertEqual(p.stdout, BANNER + lines(WRITE_FAILED % (1, 0, 64, 1, 1, 3, 0),
                                                  WRITE_ERROR % (1, 0)))
        self.assertEqual(self.bytes_of(path), bytes(64 * 512))


@root_only
class OnlyWhatIsWrittenIsOpenedForWriting(Dir):
    """A listing or a read opens nothing for writing; each name of an image
    writes only as far as it may be written."""

    def in_namespace(self, script, args, disks):
        return subprocess.run(["unshare", "-m", "sh", "-c", script, self.dir, ZEK] + args, env=env_with(disks),
                              capture_output=True, timeout=60)

    def test_an_image_in_an_overlay_s_lower_layer_is_listed_and_read_without_a_copy(self):
        # The upper layer (1 MiB) cannot take a copy of the image (4 MiB).
        sectors = 8192
        os.mkdir(os.path.join(self.dir, "lower"))
        os.mkdir(os.path.join(self.dir, "upper"))
        os.mkdir(os.path.join(self.dir, "merged"))
        lower = self.image("lower/o.img", sectors, bytes(range(256)) * 2 * sectors)
        script = ('mount -t tmpfs -o size=1m none "$0/upper" && mkdir "$0/upper/u" "$0/upper/w" && '
                  'mount -t overlay none -o lowerdir="$0/lower",upperdir="$0/upper/u",workdir="$0/upper/w" '
                  '"$0/merged" || exit 99; "$@"; s=$?; ls -A "$0/upper/u" >"$0/copied"; exit $s')
        merged = os.path.join(self.dir, "merged", "o.img")
        cases = [  # args, output, standard error
            (["1"], lines(listing(1, sectors)), ""),
            (["-v", "-b", "1FFE", "-n", "2", "1", "read"], lines(dump(0x1FFE, bytes(range(16))),
                                                                 dump(0x1FFF, bytes(range(16)))), ""),
            (["-v", "-n", "2", "1", "sign"], lines(WRITE_FAILED % (1, 0, sectors, 1, 1, 12, 0), WRITE_ERROR % (1, 0)),
             "zek: ZEK_DISK1=%s: No space left on device\n" % merged),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                p = self.in_namespace(script, args, {1: merged})
                if p.returncode == 99:
                    self.skipTest("the kernel refuses an overlay mount here: " + p.stderr.decode())
                self.assertEqual((p.stdout, p.stderr.decode()), (BANNER + out, err))
                if not err:
                    self.assertEqual(self.bytes_of(os.path.join(self.dir, "copied")), b"", "copied up")
        self.assertEqual(self.bytes_of(lower), bytes(range(256)) * 2 * sectors)

    def test_a_listing_or_a_read_closes_no_image_it_wrote(self):
        path = self.image("c.img", 64)
        for args in (["0"], ["-v", "-n", "40", "1", "read"]):
            with self.subTest(args=args):
                self.assertEqual(closes_after_writing(path, lambda: run(args, {1: path})), 0)
        self.assertEqual(closes_after_writing(path, lambda: run(["-n", "1", "1", "sign"], {1: path})), 1)

    def test_each_name_of_an_image_keeps_its_own_right_to_write(self):
        # rw/img, and ro/img the same file through a read-only bind mount,
        # named in both orders: only a write through ro/img is refused.
        os.mkdir(os.path.join(self.dir, "rw"))
        os.mkdir(os.path.join(self.dir, "ro"))
        rw = self.image("rw/img", 64)
        ro = os.path.join(self.dir, "ro", "img")
        script = 'mount --bind "$0/rw" "$0/ro" && mount -o remount,bind,ro "$0/ro" && exec "$@"'
        for names in ((rw, ro), (ro, rw)):
            for drive in (1, 2):
                with self.subTest(names=[os.path.basename(os.path.dirname(n)) for n in names], drive=drive):
                    self.image("rw/img", 64)
                    p = self.in_namespace(script, ["-v", "-n", "2", str(drive), "sign"], {1: names[0], 2: names[1]})
                    refused = names[drive - 1] == ro
                    self.assertEqual(p.stdout, BANNER + (lines(WRITE_FAILED % (drive, 0, 64, 1, 1, 3, 0),
                                                               WRITE_ERROR % (drive, 0)) if refused else lines("..")))
                    self.assertEqual(self.bytes_of(rw)[:1024], bytes(1024) if refused else signed(0) + signed(1))


class OtherProgramsHolds(Dir):
    """An image that another program holds locked, as QEMU holds the image of
    a running guest, is read but not written."""

    HOLDER = """if True:
        import fcntl, os, struct, sys
        fd = os.open(sys.argv[1], os.O_RDWR)
        if sys.argv[2] == "posix":
            fcntl.lockf(fd, fcntl.LOCK_EX)
        else:  # a read lock on one byte, as QEMU takes
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, 0, 101, 1, 0))
        print("locked", flush=True)
        sys.stdin.read()
        """

    def test_an_image_locked_by_another_program_is_read_and_write_protected(self):
        for kind in ("posix", "ofd"):
            with self.subTest(lock=kind):
                path = self.image("l.img", 64, bytes(range(256)) * 128)
                holder = subprocess.Popen([sys.executable, "-c", self.HOLDER, path, kind],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline(), b"locked\n")
                    status, out, err = run(["-v", "-b", "3", "-n", "1", "1", "read"], {1: path})
                    self.assertEqual((out, err), (BANNER + lines(dump(3, bytes(range(16)))), b""))
                    status, out, err = run(["-v", "-n", "2", "1", "sign"], {1: path})
                    self.assertEqual((status, out, err.decode()), (0, BANNER + lines(
                        WRITE_FAILED % (1, 0, 64, 1, 1, 3, 0), WRITE_ERROR % (1, 0)),
                        "zek: ZEK_DISK1=%s: locked by another program\n" % path))
                    self.assertEqual(self.bytes_of(path), bytes(range(256)) * 128)
                finally:
                    holder.kill()
                    holder.communicate(timeout=10)
                status, out, err = run(["-v", "-n", "2", "1", "sign"], {1: path})
                self.assertEqual((out, err), (BANNER + lines(".."), b""), "the lock let go")

    @root_only
    def test_an_active_swap_file_is_write_protected_and_said(self):
        path = self.image("swap.img", 2048, bytes(2048 * 512))
        os.chmod(path, 0o600)
        subprocess.run(["mkswap", path], capture_output=True, check=True)
        p = subprocess.run(["swapon", path], capture_output=True)
        if p.returncode != 0:
            self.skipTest("the kernel refuses a swap file here: " + p.stderr.decode())
        try:
            status, out, err = run(["-v", "-b", "100", "-n", "2", "1", "sign"], {1: path})
        finally:
            subprocess.run(["swapoff", path], check=True)
        self.assertEqual((out, err.decode()), (BANNER + lines(
            WRITE_FAILED % (1, 0x100, 2048, 1, 1, 3, 0), WRITE_ERROR % (1, 0x100)),
            "zek: ZEK_DISK1=%s: Text file busy: in use as swap\n" % path))


class BusyExecutable(Dir):
    def test_a_running_program_is_served_read_only(self):
        prog = os.path.join(self.dir, "busy")
        shutil.copy("/bin/sleep", prog)
        before = self.bytes_of(prog)
        runner = subprocess.Popen([prog, "30"])
        self.addCleanup(runner.kill)
        deadline = time.monotonic() + 10
        while os.readlink("/proc/%d/exe" % runner.pid) != prog and time.monotonic() < deadline:
            time.sleep(0.01)  # until the program runs from the file
        size = len(before) // 512
        status, out, err = run(["-v", "-n", "1", "1", "sign"], {1: prog})
        self.assertEqual(err, b"")
        self.assertEqual(out, BANNER + lines(WRITE_FAILED % (1, 0, size, 1, 1, 3, 0),
                                             WRITE_ERROR % (1, 0)))
        status, out, err = run(["1"], {1: prog})
        self.assertEqual(out, BANNER + lines(listing(1, size)))
        self.assertEqual(self.bytes_of(prog), before)


class LongCommandLines(Dir):
    def test_a_long_action_word_means_what_its_first_letter_says(self):
        path = self.image("a.img", 4, bytes(range(256)) * 8)
        for word, out in (("r" * 300, lines(dump(0, bytes(range(16))))),
                          ("s" * 300, lines(".")), ("q" * 300, None)):
            with self.subTest(word=word[:3]):
                status, got, _ = run(["-v", "1", word], {1: path})
                if out is None:
                    self.assertEqual(got, zektext.usage(zektext.INVALID_ACTION, "q" * 256))
                else:
                    self.assertEqual(got, BANNER + out)

    def test_an_argument_of_256_characters_is_taken_and_one_of_257_refused(self):
        path = self.image("l.img", 4)
        status, out, _ = run(["0" * 255 + "1"], {1: path})
        self.assertEqual(out, BANNER + lines(listing(1, 4)))
        status, out, _ = run(["0" * 256 + "1"], {1: path})
        self.assertTrue(out.startswith(b"ERROR: "), out[:60])
        self.assertNotIn(b"Drive 1 len", out)

    def test_more_arguments_than_the_core_counts_are_refused_naming_the_limit(self):
        path = self.image("v.img", 4)
        status, out, _ = run(["-v"] * 65535 + ["1"], {1: path})
        self.assertEqual(status, 0)
        self.assertEqual(out, lines('ERROR: More than 65535 arguments', 'Try "ZEK -?" for help.'))
        # 65535 arguments are still a command line: 65534 -v wrap to 254.
        status, out, _ = run(["-v"] * 65534 + ["1"], {1: path})
        self.assertTrue(out.startswith(BANNER + lines(zektext.RECORD[0], zektext.RECORD[1] % 254)), out[:80])


if __name__ == "__main__":
    ZEK = os.path.abspath(sys.argv.pop(1))
    SLOW = os.path.abspath(sys.argv.pop(1))
    FAULTFS = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
    unittest.main(verbosity=1)
