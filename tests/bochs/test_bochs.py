"""ZEK.COM and the boot image under the Bochs BIOS in Bochs 2.7, compared
with build/zek on the same command lines and images; I/O errors from disk
images served by the tests' FUSE file system, which fails chosen sectors.

Environment: ZEK_COM, ZEK_BOOT (build/ZEKBOOT.IMG), ZEK_HOST (build/zek),
ZEK_FAULTFS (build/faultfs, or "none" when the build has none).

What the Bochs BIOS answers, as the expected lines below rely on it: 41h
and 48h as SeaBIOS does (the full sector count, 512-byte sectors; 2^32
sectors or more make ZEK's largest count). A sector that the disk fails:
carry set and status 0Ch; a one-sector read writes back a block count of
0, a one-sector write a count of 1, one more than it wrote. Images must be
whole sectors: Bochs refuses any other size."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
from zektest import bochs
from zektest import images
from zektest.images import at, read
from zektest import machine
from zektest import prompt
from zektest import text as zektext
from zektest.text import dump, lines as text, signed
from zektest.text import READ_ERROR, READ_FAILED, WRITE_ERROR, WRITE_FAILED

ZEK_COM = os.environ.get('ZEK_COM', '')
ZEK_BOOT = os.environ.get('ZEK_BOOT', '')
ZEK_HOST = os.environ.get('ZEK_HOST', '')
FAULTFS = os.environ.get('ZEK_FAULTFS', 'none')

BANNER = zektext.BANNER
VM = None


def setUpModule():
    global VM
    VM = bochs.Machine()


def tearDownModule():
    VM.close()


# Eight disks on the four channels: drive number, sectors, seed (None:
# sparse, all zeros).
DISKS = [(1, 960, 1), (2, 1000, 2), (3, 64, 3), (4, 2 ** 32 + 16, None),
         (5, 2880, 5), (6, 100, 6), (7, 2 ** 28 + 5, None), (8, 50, 8)]

# Each run gets the images as the runs before left them, on both sides.
COMMANDS = [
    ['0'], ['4'], ['7'], ['9'], ['-h'], ['1', '-q'],
    ['-v', '-v', '-x', '00ff', '3', 'rubbish'],
    ['-v', '-b', '3BE', '-n', '4', '1', 'read'],
    ['-v', '-b', 'FFFFFFFD', '-n', '3', '4', 'read'],
    ['-v', '-b', '10000003', '-n', '3', '7', 'read'],
    ['-v', '-b', 'B3E', '-n', '3', '5', 'READ'],
    ['-v', '-b', '62', '-n', '3', '6', 'read'],
    ['-v', '-v', '-x', '0ff', '-b', '1', '-n', '2', '2', 'write'],
    ['-v', '-b', '0', '-n', '3', '2', 'read'],
    ['-x', '123456789', '-v', '-b', '3E', '-n', '3', '3', 'w'],
    ['-v', '-b', '3BD', '-n', '5', '1', 'sign'],
    ['-v', '-x', 'A5', '-b', '2E', '-n', '5', '8', 'write'],
    ['-v', '-b', '2C', '-n', '6', '8', 'read'],
    ['-b', '5', '-n', '3', '6', 'sign'],
    ['-v', '-b', 'FFFFFFFE', '-n', '2', '4', 'sign'],
    ['-v', '-b', '10000004', '-n', '2', '7', 'sign'],
    ['-v', '-b', '10000004', '-n', '1', '7', 'read'],
    ['-v', '-v', '1'], ['0', 'sign'],
]


class BochsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='zek-bochs-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def images_for(self, side, table):
        return images.for_table(self.dir, side, table)

    def same_images(self, table, bochs_side, linux):
        for drive, sectors, seed in table:
            if seed is None:
                # Sparse and huge: the sectors the commands reach.
                for lba in (0, 1, 2 ** 28 + 3, 2 ** 28 + 4, 2 ** 32 - 2):
                    if lba < sectors:
                        self.assertEqual(self.sector(bochs_side[drive], lba),
                                         self.sector(linux[drive], lba),
                                         f'drive {drive} sector {lba}')
            else:
                self.assertEqual(read(bochs_side[drive]), read(linux[drive]),
                                 f'drive {drive}')

    @staticmethod
    def sector(path, lba):
        with open(path, 'rb') as f:
            f.seek(lba * 512)
            return f.read(512)

    def zek_com(self, args, disks):
        run = VM.run(read(ZEK_COM), machine.tail(*args), disks)
        self.assertEqual((run.end, run.status, run.unexpected), ('4C', 0, []),
                         run.describe())
        return run.out


class ZekCom(BochsTest):
    """ZEK.COM under the DOS stand-in."""

    def test_listing_of_one_to_eight_disks(self):
        for count in (1, 2, 3, 5, 8):
            with self.subTest(disks=count):
                table = DISKS[:count]
                paths = self.images_for(f'n{count}-', table)
                disks = [paths[d] for d in sorted(paths)]
                self.assertEqual(self.zek_com(['0'], disks),
                                 prompt.host(ZEK_HOST, ['0'], paths))

    def test_same_as_build_zek(self):
        ours = self.images_for('bochs', DISKS)
        linux = self.images_for('linux', DISKS)
        disks = [ours[d] for d in sorted(ours)]
        for args in COMMANDS:
            with self.subTest(args=args):
                self.assertEqual(self.zek_com(args, disks),
                                 prompt.host(ZEK_HOST, args, linux))
        self.same_images(DISKS, ours, linux)


class Bios(BochsTest):
    """What the Bochs BIOS answers, as the boot image's drive lines take it."""

    def test_what_48h_says_of_each_disk(self):
        # With a buffer of 66 bytes, as extensions 3.0 fill it.
        sizes = [960, 2 ** 32 + 16, 1000]
        disks = [images.pattern(os.path.join(self.dir, 'a'), sizes[0] * 512),
                 images.sparse(os.path.join(self.dir, 'b'), sizes[1] * 512),
                 images.pattern(os.path.join(self.dir, 'c'), sizes[2] * 512)]
        probe = machine.assemble('probe.asm', os.path.join(self.dir, 'probe.com'))
        run = VM.run(probe, machine.tail('X'), disks)
        got = []
        for n in range(len(disks)):
            line = [x for x in run.out.decode().split('\r\n')
                    if x.startswith(f'X {0x80 + n:02X} C=0 AH=00 ')]
            self.assertEqual(len(line), 1, run.describe())
            params = bytes.fromhex(line[0].split()[-1])
            got.append((int.from_bytes(params[16:24], 'little'), machine.bus_of(params)))
        self.assertEqual(got, [(s, bochs.BUS) for s in sizes])


class BootImage(BochsTest):
    """The boot image at its prompt, over COM1."""

    def session(self, disks, boot='floppy'):
        vm = bochs.Session(ZEK_BOOT, disks, boot)
        self.addCleanup(vm.close)
        unit = 0x00 if boot == 'floppy' else 0x80
        self.assertEqual(vm.prompt.start(), prompt.start_text(unit, vm.drives()))
        return vm

    def test_floppy_boot_same_as_build_zek(self):
        ours = self.images_for('bochs', DISKS)
        linux = self.images_for('linux', DISKS)
        vm = self.session([ours[d] for d in sorted(ours)])
        for args in COMMANDS:
            with self.subTest(args=args):
                self.assertEqual(vm.prompt.run(prompt.dos_tail(args)),
                                 prompt.host(ZEK_HOST, args, linux))
        vm.close()
        self.same_images(DISKS, ours, linux)

    def test_hard_disk_boot(self):
        table = [(2, 960, 1), (3, 1000, 2)]
        ours = self.images_for('bochs', table)
        linux = self.images_for('linux', table)
        vm = self.session([ours[2], ours[3]], boot='disk')
        linux[1] = os.path.join(self.dir, 'linux1')
        shutil.copyfile(ZEK_BOOT, linux[1])
        for args in (['0'], ['-v', '-n', '2', '1', 'read'],
                     ['-v', '-b', 'B3E', '-n', '3', '1', 'sign'],
                     ['-v', '-b', 'B3D', '-n', '4', '1', 'read'],
                     ['-v', '-x', '77', '-b', '3', '-n', '2', '3', 'write']):
            with self.subTest(args=args):
                self.assertEqual(vm.prompt.run(prompt.dos_tail(args)),
                                 prompt.host(ZEK_HOST, args, linux))
        after = read(vm.image)
        vm.close()
        self.assertEqual(after, read(linux[1]))
        self.assertEqual(at(after, 0xB3F), signed(0xB3F))
        self.assertEqual(read(ours[3]), read(linux[3]))

    def test_keys_typed_ahead_and_escape_sequences(self):
        # Lines sent in one write run in turn, whole; a terminal's cursor
        # and function keys type nothing.
        path = os.path.join(self.dir, 'disk')
        images.pattern(path, 1000 * 512, 2)
        vm = self.session([path])
        lines = [b'-v -n 3 1 read', b'\x1b[A-v -b 10 -n 2 1 read',
                 b'\x1bOP-v -b 2\x1b[D0 -n 2 1 read', b'1']
        runs = [['-v', '-n', '3', '1', 'read'],
                ['-v', '-b', '10', '-n', '2', '1', 'read'],
                ['-v', '-b', '20', '-n', '2', '1', 'read'], ['1']]
        vm.prompt.type(b''.join(x + b'\r' for x in lines))
        for args in runs:
            with self.subTest(args=args):
                echo = ' '.join(args).encode() + b'\r\n'
                self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                                 echo + prompt.host(ZEK_HOST, args, {1: path})
                                 + prompt.PROMPT)

    def test_paste_at_the_first_prompt(self):
        # The port here overruns during the BIOS's disk calls, as a real one
        # may: each line runs, or a bell ends what the prompt kept of it
        # (which may lack the characters lost). A line end lost with them
        # joins two lines, which the bell stands for; no line is lost
        # without one.
        path = os.path.join(self.dir, 'disk')
        images.pattern(path, 1000 * 512, 2)
        vm = self.session([path])
        lines = [f'-v -b {n} 1 read' for n in range(20)]
        vm.prompt.type(''.join(x + '\r' for x in lines).encode())
        got = vm.prompt.pending
        while True:
            part = vm.prompt.read_some(3.0)
            if not part:
                break
            got += part
        segments = got.split(b'\r\n' + prompt.PROMPT)
        self.assertEqual(segments[-1], b'', got[-300:])
        n, after_bell = 0, False
        for seg in segments[:-1]:
            if seg.endswith(b'\x07'):
                self.assertLess(n, len(lines), seg)
                n, after_bell = n + 1, True
                continue
            line = seg.split(b'\r\n')[0].decode()
            self.assertIn(line, lines[n:n + 1 + after_bell], seg[:200])
            n = lines.index(line)
            self.assertEqual(seg + b'\r\n', line.encode() + b'\r\n' + prompt.host(
                ZEK_HOST, line.split(), {1: path}))
            n, after_bell = n + 1, False
        self.assertGreaterEqual(n + after_bell, len(lines),
                                f'lines {n + 1} on lost without a bell')
        # Else nothing here shows what a loss does.
        self.assertIn(b'\x07', got, 'the port did not overrun')

    def test_a_line_too_long_typed_ahead_is_dropped(self):
        # Typed during a run: cut at 126 characters it would be another
        # command. The prompt shows what it kept of it, one bell, and runs
        # nothing of it; the line after it runs.
        path = os.path.join(self.dir, 'disk')
        images.pattern(path, 3000 * 512, 2)
        vm = self.session([path])
        vm.prompt.type(b'-n 800 1 read\r')
        vm.prompt.until(BANNER.encode() + b'\r\n')
        long = '-v -b ' + '0' * 120 + '10 -n 3 1 read'
        vm.prompt.type(long.encode() + b'\r2\r')
        self.assertEqual(vm.prompt.until(prompt.PROMPT), prompt.PROMPT)
        self.assertEqual(vm.prompt.until(prompt.PROMPT),
                         long[:126].encode() + b'\x07\r\n' + prompt.PROMPT)
        self.assertEqual(vm.prompt.until(prompt.PROMPT),
                         b'2\r\n' + prompt.host(ZEK_HOST, ['2'], {1: path}) + prompt.PROMPT)

    def test_ctrl_c_on_the_serial_line(self):
        path = os.path.join(self.dir, 'long')
        images.pattern(path, 3000 * 512)
        before = read(path)
        vm = self.session([path])
        dots = prompt.interrupted_sign(vm.prompt,
                                       lambda: vm.prompt.type(b'\x03'))
        self.assertIsNotNone(dots, vm.prompt.seen[-200:])
        self.assertLess(dots, 2000)
        self.assertEqual(vm.prompt.run('-v -v 1'),
                         prompt.host(ZEK_HOST, ['-v', '-v', '1'], {1: path}))
        vm.close()
        after = read(path)
        done = prompt.signed_run(after, 2000)
        self.assertIn(done, (dots, dots + 1))
        self.assertEqual(after[done * 512:], before[done * 512:])


@unittest.skipIf(FAULTFS == 'none', 'the build has no faultfs (libfuse3-dev)')
class Faults(BochsTest):
    """Sectors that the disk image fails, through faultfs: reads of sector
    10h and writes of sector 0Ah of drive 2 fail."""

    def setUp(self):
        super().setUp()
        from zektest.faultfs import mounted
        self.first = images.pattern(os.path.join(self.dir, 'first'), 960 * 512, 1)
        self.path = images.pattern(os.path.join(self.dir, 'second'), 1000 * 512, 2)
        self.data = read(self.path)
        mount = mounted(FAULTFS, self.path, fail_read=[0x10], fail_write=[10],
                        direct_io=True)
        self.disk = mount.__enter__()
        self.addCleanup(mount.__exit__, None, None, None)

    def expected(self):
        data = self.data
        return [
            (['-v', '-b', 'E', '-n', '5', '2', 'read'], text(
                BANNER, dump(0xE, at(data, 0xE)), dump(0xF, at(data, 0xF)),
                READ_FAILED % (2, 16, 1000, 1, 1, 12, 0),
                READ_ERROR % (2, 0x10))),
            (['-v', '-b', '8', '-n', '5', '2', 'sign'], text(
                BANNER, '..' + WRITE_FAILED % (2, 10, 1000, 1, 1, 12, 1),
                WRITE_ERROR % (2, 0xA))),
            (['-v', '-x', '5A', '-b', 'A', '-n', '1', '2', 'write'], text(
                BANNER, WRITE_FAILED % (2, 10, 1000, 1, 1, 12, 1),
                WRITE_ERROR % (2, 0xA))),
            (['-v', '-b', 'A', '-n', '3', '2', 'read'], text(
                BANNER, *[dump(lba, at(data, lba)) for lba in (0xA, 0xB, 0xC)])),
        ]

    def check_disk(self):
        want = bytearray(self.data)
        want[8 * 512:10 * 512] = signed(8) + signed(9)
        self.assertEqual(read(self.path), bytes(want))

    def test_zek_com(self):
        for args, out in self.expected():
            with self.subTest(args=args):
                self.assertEqual(self.zek_com(args, [self.first, self.disk]), out)
        self.check_disk()

    def test_boot_image(self):
        vm = bochs.Session(ZEK_BOOT, [self.first, self.disk])
        self.addCleanup(vm.close)
        vm.prompt.start()
        for args, out in self.expected():
            with self.subTest(args=args):
                self.assertEqual(vm.prompt.run(prompt.dos_tail(args)), out)
        vm.close()
        self.check_disk()


if __name__ == '__main__':
    unittest.main()
