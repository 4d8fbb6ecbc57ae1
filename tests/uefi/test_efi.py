"""ZEK.EFI in the UEFI Shell under QEMU and OVMF against build/zek on copies
of the same images: every byte of output, the status the Shell sees, and
every byte of every image afterwards. Each test is one boot that runs its
whole table of command lines.

    ZEK_EFI=build/ZEK.EFI ZEK_HOST=build/zek python3 -m unittest test_efi
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

from zektest import uefivm
from zektest.uefivm import Disk

from zektest import images
from zektest import prompt
from zektest.text import BANNER, help_lines, lines, signed
from zektest.text import READ_ERROR, READ_FAILED, WRITE_ERROR, WRITE_FAILED

ZEK_EFI = os.environ['ZEK_EFI']
ZEK_HOST = os.environ['ZEK_HOST']
MAINTAINER = os.environ.get('ZEK_MAINTAINER', 'maintainer@example.org')
OK = '0x0'


@dataclass
class Line:
    """A command line for ZEK.EFI. A transfer that the firmware fails at
    sector fail with status is compared with build/zek doing the same
    range up to that sector, then the two lines of the failure."""
    args: str
    fail: int = None
    status: int = 12
    err: bytes = b''  # what it writes to standard error
    host: list = None  # build/zek's arguments, where the Shell's quotes
                       # make them other than the words of args

    def words(self):
        """The words of the line, with -n before the drive number."""
        words = self.args.split()
        if '-n' not in words:
            words[-2:-2] = ['-n', '1']
        return words

    def host_args(self):
        if self.host is not None:
            return self.host
        words = self.words()
        if self.fail is None:
            return words
        beg = int(words[words.index('-b') + 1], 16) if '-b' in words else 0
        words[words.index('-n') + 1] = '%X' % (self.fail - beg)
        return words

    def writes(self):
        return self.words()[-1][0].lower() in 'ws'

    def expected(self, host_out, sectors):
        """What ZEK.EFI prints, from build/zek's output of host_args."""
        if self.fail is None:
            return host_out
        words = self.words()
        # The dots of a write go on up to the failure, on the same line.
        if self.writes() and '-v' in words:
            host_out = host_out[:-2]
        drive = int(words[-2])
        failed, error = (WRITE_FAILED, WRITE_ERROR) if self.writes() else (READ_FAILED, READ_ERROR)
        return host_out + lines(failed % (drive, self.fail, sectors[drive], 1, 1, self.status, 0),
                                error % (drive, self.fail))


def same_bytes(a, b):
    """Whether two files, sparse or not, hold the same bytes: only the
    parts that either holds data in are read."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        for f in (fa, fb):
            at = 0
            while True:
                try:
                    at = os.lseek(f.fileno(), at, os.SEEK_DATA)
                except OSError:
                    break
                end = os.lseek(f.fileno(), at, os.SEEK_HOLE)
                for g in (fa, fb):
                    g.seek(at)
                if fa.read(end - at) != fb.read(end - at):
                    return False
                at = end
    return True


class EfiTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.shell = uefivm.Shell(ZEK_EFI)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()

    def setUp(self):
        uefivm.only_marked(self)
        self.dir = tempfile.mkdtemp(prefix='zek-efi-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def images(self, table):
        """table: (bus, sectors, seed or None for a sparse image, Disk
        options); gives the Disks of ZEK.EFI and build/zek's drive images
        (None for a unit that the Linux build has not: blocks not of 512
        bytes). The Shell's volume is the unit after the last."""
        disks, host = [], {}
        def make(path, size, seed):
            return images.sparse(path, size) if seed is None else images.pattern(path, size, seed)

        for n, (bus, sectors, seed, options) in enumerate(table, 1):
            block = options.get('block_size', 512)
            efi = make(os.path.join(self.dir, f'efi{n}'), sectors * block, seed)
            disks.append(Disk(efi, bus, **options))
            if block == 512:
                host[n] = make(os.path.join(self.dir, f'host{n}'), sectors * block, seed)
        if len(table) < 8:
            host[len(table) + 1] = images.sparse(os.path.join(self.dir, 'shell'),
                                                 uefivm.FAT_SECTORS * 512)
        return disks, host

    def host(self, args, paths):
        env = {k: v for k, v in os.environ.items() if not k.startswith('ZEK_DISK')}
        env.update({f'ZEK_DISK{d}': p for d, p in paths.items()})
        proc = subprocess.run([ZEK_HOST, *args], env=env, timeout=60,
                              stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, b''))
        return proc.stdout

    def compare(self, table, table_lines):
        """Runs every line in one boot and through build/zek, in order, and
        compares outputs, statuses and at the end every image."""
        disks, host = self.images(table)
        sectors = {n: t[1] for n, t in enumerate(table, 1)}
        runs = self.shell.runs(disks, [line.args for line in table_lines])
        for line, run in zip(table_lines, runs):
            with self.subTest(line=line.args):
                expected = line.expected(self.host(line.host_args(), host), sectors)
                self.assertEqual(run.out, expected)
                self.assertEqual(run.err, line.err)
                self.assertEqual(run.status, OK)
        for n, disk in enumerate(disks, 1):
            if n in host:
                self.assertTrue(same_bytes(disk.path, host[n]), f'drive {n}')
        return runs


MIB = 2048
# Eight disks on every bus; the two AHCI disks share a controller, whose
# ports come in order.
EIGHT = [('virtio', 960, 1, {}), ('nvme', 1000, 2, {}), ('ahci', 64, 3, {}),
         ('ahci', 2 ** 32 + 16, None, {}), ('scsi', 2880, 5, {}), ('usb', 300, 6, {}),
         ('virtio', 2 ** 32 - 1, None, {}), ('nvme', 4 * MIB, 8, {})]
EIGHT_LINES = [Line(a) for a in [
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '255', '', '-h', '1 -q',
    '-v -v -x 00ff 3 rubbish',
    # the last sector of a drive, and one past it
    '-v -b 3BE -n 4 1 read', '-b 3C0 1 read', '-v -b 3BF 1 read',
    '-v -b FFFFFFFE -n 2 7 read', '-v -b FFFFFFFF 4 read',
    '-v -b E -n 3 4 read', '-v -b B3E -n 3 5 READ', '-v -n 12D 6 read',
    '-v -n 0 1 read', '-v -b 1FFE -n 3 8 read',
    # writes and signs on every bus, then read back
    '-v -v -x 0ff -b 1 -n 2 2 write', '-x 123456789 -v -b 3E -n 3 3 w',
    '-v -b 3BD -n 5 1 sign', '-v -n 0 1 write', '-v -b 10 -n 20 5 sign',
    '-x A5 -b 12A -n 5 6 write', '-v -b FFFFFFF0 -n 20 7 sign',
    '-x 0102030405060708 -b 1FFC -n 4 8 write', '-v -b FFFFFFFE -n 1 4 sign',
    '-v -n 4 1 read', '-v -n 4 2 read', '-v -b 3C -n 6 3 read', '-v -b 10 -n 3 5 read',
    '-v -b 128 -n 5 6 read', '-v -b FFFFFFEF -n 3 7 read', '-v -b 1FFB -n 5 8 read',
    '6 read', '0 sign', '9 write',
]]

# Faults the firmware reports: injected read and write errors (virtio,
# NVMe), a read-only disk, disks of 4096-byte blocks, a cache that cannot be
# flushed; and a CD, whose 2048-byte blocks make it a drive of size 0.
FAULTS = [('virtio', 1000, 1, {'read_errors': (16,), 'write_errors': (10,)}),
          ('nvme', 1000, 2, {'read_errors': (300,), 'write_errors': (5,)}),
          ('virtio', 200, 3, {'readonly': True}),
          ('nvme', 256, 4, {'block_size': 4096}),
          ('virtio', 100, 5, {'block_size': 4096}),
          ('virtio', 100, 6, {'flush_fails': True}),
          ('cd', 300, 7, {'block_size': 2048})]
FAULT_LINES = [
    Line('0'), Line('4'), Line('-v 4 read'), Line('5 sign'), Line('7'), Line('-v 7 read'),
    Line('-v -b 10 -n 8 1 read', fail=16), Line('-v -b E -n 3 1 read', fail=16),
    Line('-v -b 11 -n 3 1 read'), Line('-v -n 20 1 read', fail=16),
    Line('-v -b 8 -n 5 1 write', fail=10), Line('-b A 1 sign', fail=10),
    Line('-v -b B -n 2 1 sign'),
    Line('-v -b 12A -n 4 2 read', fail=300), Line('-v -b 2 -n 6 2 sign', fail=5),
    Line('-v -b 6 -n 2 2 write'),
    Line('-v -b 5 -n 3 3 write', fail=5, status=3), Line('-v -b C7 3 sign', fail=0xC7, status=3),
    Line('-v -b C6 -n 2 3 read'),
    # a cache that cannot be flushed is named after a write, not after a read
    Line('-v -b 3 -n 2 6 sign', err=b'zek: drive 6: flush failed, status 12\r\n'),
    Line('-v -b 2 -n 3 6 read'),
]

# A USB disk with a bad sector at 100 (64h). Once the firmware's USB stack
# has failed a transfer it times out every later one of the boot, so a read
# that asked for a sector past its range fails inside it. The first read of
# the boot ends just before the bad sector; the others end there too, or
# at the drive's end, or start past the bad sector.
BAD_PAST = [('usb', 2048, 1, {'read_errors': (100,)})]
BAD_PAST_LINES = [Line(a) for a in [
    '-v -b 62 -n 2 1 read', '-v -b 63 1 read', '-v -n 64 1 read',
    '-v -b 7FD -n 5 1 read', '-v -b 65 -n 3 1 read',
]]


class Differential(EfiTest):

    # SCSI stands in for AHCI on ARM64 (uefivm.MACHINES).
    @uefivm.on('ia32', 'aa64')
    def test_eight_disks_on_mixed_buses(self):
        self.compare(EIGHT, EIGHT_LINES)

    def test_one_disk_and_the_shell_volume(self):
        runs = self.compare([('ahci', 4 * MIB, 1, {})],
                            [Line('0'), Line('-v -b 1FFF -n 2 1 read'), Line('2'),
                             # the Shell keeps -? for itself: these two reach ZEK
                             Line('-h'), Line('/?'), Line('-x 12 -b 7 1 write'),
                             Line('-v -b 6 -n 3 1 read'),
                             # the Shell's quotes hold blanks in one argument
                             Line('-x "12 34" 1 write', host=['-x', '12 34', '1', 'write']),
                             Line('"-v" -b "7" 1 "read"', host=['-v', '-b', '7', '1', 'read']),
                             # beyond Latin-1: no digit, however its low byte reads
                             Line('-x 1\u0100 1 write', host=['-x', '1?', '1', 'write']),
                             # an argument longer than ZEK takes is refused,
                             # not cut to the zeros at its start
                             Line('-b ' + '0' * 300 + '5 1 sign')])
        for run in runs[3:5]:
            self.assertEqual(run.out, lines(*help_lines(MAINTAINER)))

    # The statuses of 32 bits.
    @uefivm.on('ia32')
    def test_faults_of_the_firmware(self):
        self.compare(FAULTS, FAULT_LINES)

    def test_reads_stay_inside_their_range(self):
        self.compare(BAD_PAST, BAD_PAST_LINES)


class Break(EfiTest):

    def test_ctrl_c_in_the_middle_of_a_sign(self):
        # The Shell's execution break ends the run before its next sector:
        # every dot stands for a sector written, the rest is untouched, the
        # devices are flushed and the status is 31.
        disks, _ = self.images([('virtio', 64 * MIB, None, {})])
        script = '\n'.join(['@echo -off', 'fs0:', 'echo ==go==',
                            'zek.efi -v -n 20000 1 sign >a fs0:\\O\\C.TXT', ''])
        proc, serial, fat = self.shell.start(disks, script)
        serial.expect(b'==go==', 60)
        time.sleep(2)
        serial.type(b'\x03')
        # The break ends the script too; what is left is typed at the prompt.
        serial.expect(b'FS0:\\>', 60)
        serial.type(b'echo %lasterror% >a fs0:\\O\\C.RC\r')
        serial.type(b'reset -s\r')
        self.shell.finish(proc, serial)
        out = self.shell.file(fat, 'O/C.TXT')
        status = self.shell.file(fat, 'O/C.RC')
        self.assertEqual(status.strip(), uefivm.BREAK_STATUS.encode())
        head = lines(BANNER)
        self.assertTrue(out.startswith(head), out[:80])
        dots = out[len(head):]
        self.assertEqual(dots, b'.' * len(dots))
        self.assertTrue(0 < len(dots) < 0x20000, len(dots))
        data = images.read(disks[0].path)
        for lba in (0, len(dots) - 1):
            self.assertEqual(data[lba * 512:lba * 512 + 512], signed(lba), lba)
        rest = data[len(dots) * 512:]
        self.assertEqual(rest.count(0), len(rest), 'sectors written after the break')


class Unplug(EfiTest):
    """USB disks pulled out during a read and during a sign: the firmware
    frees a disk's Block I/O from its timer, between any two instructions
    of the program. Each run ends as a failed transfer ends, and the Shell
    goes on."""

    def test_disks_taken_away_during_a_sign_and_a_read(self):
        disks, _ = self.images([('usb', 1024 * MIB, None, {}), ('usb', 64 * MIB, None, {})])
        script = '\n'.join(['@echo -off', 'fs0:', 'echo ==sign==',
                            'zek.efi -v -n 20000 2 sign >a fs0:\\O\\S.TXT 2>a fs0:\\O\\S.ERR',
                            'echo ==read==', 'zek.efi -v -n 8000 1 read', 'echo ==end==',
                            'stall 3000000', 'zek.efi 0 >a fs0:\\O\\L.TXT', 'reset -s', ''])
        proc, serial, fat = self.shell.start(disks, script)
        self.addCleanup(proc.kill)  # a firmware that has crashed does not end
        serial.expect(b'==sign==', 60)
        time.sleep(1)
        self.shell.unplug('dev1')
        # The read prints a line a sector on the console: between its call
        # for the 1024 sectors from 3FFh and the next, at 7FFh, the
        # firmware takes the disk away.
        serial.expect(b'==read==', 60)
        serial.expect(b'\r\n00000400: ', 120)
        self.shell.unplug('dev0')
        serial.expect(b'==end==', 120)
        self.shell.finish(proc, serial)
        failed = rb'BDrvs\.Do%s\.Err2: %d \d+/%d \d+ 1 (49|12|128) 0\r\n'
        error = rb'%s error for drive %d at sector [0-9A-F]{8}\r\n'
        sign = self.shell.file(fat, 'O/S.TXT')
        dots = sign[len(lines(BANNER)):].partition(b'B')[0]
        self.assertEqual(dots, b'.' * len(dots))
        self.assertGreater(len(dots), 0, sign[:300])
        self.assertRegex(sign, b'^' + re.escape(lines(BANNER) + dots)
                         + failed % (b'Wr', 2, 64 * MIB) + error % (b'Write', 2) + b'$')
        self.assertRegex(self.shell.file(fat, 'O/S.ERR'),
                         rb'^(zek: drive 2: flush failed, status (49|12|128)\r\n)?$')
        # The sector whose write failed may have reached the disk before
        # the disk went; none after it did.
        data = images.read(disks[1].path)
        done = prompt.signed_run(data, 0x20000)
        self.assertIn(done, (len(dots), len(dots) + 1))
        self.assertEqual(data[done * 512:].count(0), len(data) - done * 512)
        read = serial.text.partition(b'==read==')[2].partition(b'==end==')[0]
        self.assertRegex(read, rb'\r\n000007FE: [0-9A-F ]+\r\n' + failed % (b'Rd', 1, 1024 * MIB)
                         + error % (b'Read', 1))
        # The Shell goes on and runs the program again. OVMF keeps a USB disk
        # pulled out in the middle of a transfer among its disks (a
        # listing shows it, its transfers fail), so the listing is only
        # one of eight drives.
        self.assertRegex(self.shell.file(fat, 'O/L.TXT'), b'^' + re.escape(lines(BANNER))
                         + rb'(Drive \d len \d+ = [0-9A-F]+H\r\n){8}$')


class Timing(EfiTest):
    """Dots reach the Shell's console within a tenth of a second of the
    sector they stand for, although output is held in a buffer."""

    def test_no_dot_waits_long(self):
        # The disk takes 200 writes a second. Every 50 ms we count the
        # sectors signed whose dots have not come: never 0.3 s of writes.
        # The sectors are counted first, so that we, held back on a loaded
        # machine, see fewer behind, never more.
        disks, _ = self.images([('virtio', 1000, None, {'iops': 200})])
        sectors = 600
        script = '\n'.join(['@echo -off', 'fs0:', 'echo ==go==',
                            f'zek.efi -v -n {sectors:X} 1 sign', 'echo ==done==', 'reset -s', ''])
        proc, serial, _ = self.shell.start(disks, script)
        serial.expect(b'==go==', 60)
        behind, deadline = [], time.monotonic() + 120
        while b'==done==' not in serial.text and time.monotonic() < deadline:
            time.sleep(0.05)
            signed_now = prompt.signed_run(images.read(disks[0].path), sectors)
            while not serial.chunks.empty():
                serial.text += serial.chunks.get()
            run = serial.text.partition(b'==go==')[2].partition(lines(BANNER))[2]
            behind.append(signed_now - run.partition(b'==done==')[0].count(b'.'))
        self.shell.finish(proc, serial)
        self.assertIn(b'.' * sectors + b'\r\n', serial.text)
        self.assertGreater(len(behind), 20)
        self.assertLess(max(behind), 60, 'sectors signed whose dots had not come')


if __name__ == '__main__':
    unittest.main()
