"""ZEK.COM under SeaBIOS in QEMU, booted by the test machine's DOS stand-in,
and the same command lines through build/zek on the same images.

Expected lines follow what SeaBIOS really answers (see test_machine.py):
a failed one-sector transfer gives carry 1, status 0Ch and a block count of
0 on IDE, AHCI and virtio alike; an image whose size is not a multiple of
512 is rounded up to a whole sector by QEMU."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from zektest import text as zektext
from zektest.text import dump, lines as text, listing, signed
from zektest.text import (NO_DRIVE, READ_BEYOND, READ_ERROR, READ_FAILED, WRITE_BEYOND, WRITE_ERROR,
                     WRITE_FAILED)
from zektest import images
from zektest.images import at
from zektest import machine
from zektest.machine import second_drive_on

ZEK_COM = os.environ.get('ZEK_COM', '')
ZEK_HOST = os.environ.get('ZEK_HOST', '')
ZEK_MAP = os.environ.get('ZEK_MAP', '')
MAINTAINER = os.environ.get('ZEK_MAINTAINER') or 'maintainer@example.org'

BANNER = zektext.BANNER
HELP = zektext.help_lines(MAINTAINER)

VM = None
PROGRAM = None


def stack_min():
    """The lowest initial SP that ZEK.COM takes, from its link map."""
    with open(ZEK_MAP) as f:
        for line in f:
            words = line.split()
            if len(words) > 1 and words[1] == '__stack_min':
                return int(words[0], 16)
    raise AssertionError(f'no __stack_min in {ZEK_MAP}')


def setUpModule():
    global VM, PROGRAM
    VM = machine.Machine()
    with open(ZEK_COM, 'rb') as f:
        PROGRAM = f.read()


def tearDownModule():
    VM.close()


def sectors_of(size):
    """What ZEK records for an image of size bytes: SeaBIOS reports whole
    sectors, a partial last one rounded up; a drive beyond what a 32-bit
    sector address reaches is kept at the largest one."""
    return min(-(-size // 512), 2 ** 32 - 1)


def replaced(data, first, sectors):
    """data with the sectors from first on replaced by the given ones."""
    new = bytearray(data)
    for n, sector in enumerate(sectors):
        new[(first + n) * 512:(first + n + 1) * 512] = sector
    return bytes(new)


def filled(value):
    return (value * 512)[:512]


def reads(lbas):
    return [('read', lba, 1) for lba in lbas]


def writes(lbas):
    return [('write', lba, 1) for lba in lbas]


class ZekTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='zek-', dir=VM.dir)
        self.count = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def image(self, size, seed=0):
        self.count += 1
        path = os.path.join(self.dir, f'img{self.count}')
        return images.pattern(path, size, seed)

    def zek(self, args, disks=(), **settings):
        """ZEK.COM with these arguments; it must end through 4Ch with
        status 0 and call nothing that the stand-in does not serve."""
        run = VM.run(PROGRAM, machine.tail(*args), disks, **settings)
        self.assertEqual((run.end, run.status, run.unexpected), ('4C', 0, []),
                         run.describe())
        return run


class Listing(ZekTest):
    def test_all_drives_against_the_image_sizes(self):
        eight = [960 * 512, 1000 * 512 + 100, 4096 * 512, 65 * 512,
                 2880 * 512, (2 ** 32 + 16) * 512, 100 * 512 + 1,
                 (2 ** 32 - 1) * 512]
        for sizes in (eight[:1], eight[:3], eight):
            with self.subTest(disks=len(sizes)):
                disks = [machine.Disk(self.big(size)) for size in sizes]
                run = self.zek(['0'], disks)
                counts = [sectors_of(s) for s in sizes]
                counts += [0] * (8 - len(counts))
                self.assertEqual(run.out, text(BANNER, *[
                    listing(d, n) for d, n in enumerate(counts, 1)]))
                self.assertEqual(run.io, [])

    def big(self, size):
        """A pattern image, or a sparse one when it would be large."""
        if size < 2 ** 24:
            return self.image(size)
        self.count += 1
        return images.sparse(os.path.join(self.dir, f'img{self.count}'), size)

    def test_one_drive_attached_or_absent(self):
        sizes = [960, 1000, 64, 2880, 777]
        disks = [machine.Disk(self.image(n * 512)) for n in sizes]
        for attached, line in ((5, listing(5, 777)), (4, listing(5, 0))):
            with self.subTest(attached=attached):
                run = self.zek(['5'], disks[:attached])
                self.assertEqual(run.out, text(BANNER, line))


class Read(ZekTest):
    def setUp(self):
        super().setUp()
        self.path = self.image(960 * 512, seed=1)
        self.data = images.read(self.path)

    def read(self, args, **disk):
        return self.zek(args, [machine.Disk(self.path, **disk)])

    def test_range_with_dump_lines(self):
        run = self.read(['-v', '-b', '100', '-n', '3', '1', 'read'])
        self.assertEqual(run.out, text(BANNER, *[
            dump(lba, at(self.data, lba)) for lba in (0x100, 0x101, 0x102)]))
        self.assertEqual(run.io, reads([0x100, 0x101, 0x102]))

    def test_quiet_range_reads_every_sector_and_shows_none(self):
        run = self.read(['-b', '3BD', '-n', '3', '1', 'read'])
        self.assertEqual(run.out, text(BANNER))
        self.assertEqual(run.io, reads([0x3BD, 0x3BE, 0x3BF]))

    def test_range_over_the_end(self):
        run = self.read(['-v', '-b', '3BE', '-n', '5', '1', 'read'])
        self.assertEqual(run.out, text(
            BANNER, dump(0x3BE, at(self.data, 0x3BE)),
            dump(0x3BF, at(self.data, 0x3BF)),
            READ_BEYOND % (1, 960, 960, 1),
            READ_ERROR % (1, 0x3C0)))
        self.assertEqual(run.io, reads([0x3BE, 0x3BF]))

    def test_beg_at_or_beyond_the_end(self):
        for beg, shown in (('3C0', 960), ('FFFFFFFF', 4294967295)):
            with self.subTest(beg=beg):
                run = self.read(['-v', '-b', beg, '-n', '3', '1', 'read'])
                self.assertEqual(run.out, text(
                    BANNER, READ_BEYOND % (1, shown, 960, 1), READ_ERROR % (1, int(beg, 16))))
                self.assertEqual(run.io, [])

    def test_nothing_to_read(self):
        cases = [  # arguments, disks attached, output after the banner
            (['-v', '-n', '0', '1', 'read'], 1, []),
            (['2', 'read'], 1, [NO_DRIVE % 2]),
            (['0', 'read'], 1, [NO_DRIVE % 0]),
            (['8', 'read'], 0, [NO_DRIVE % 8]),
        ]
        for args, attached, after in cases:
            with self.subTest(args=args):
                disks = [machine.Disk(self.path)][:attached]
                run = self.zek(args, disks)
                self.assertEqual(run.out, text(BANNER, *after))
                self.assertEqual(run.io, [])


class Faults(ZekTest):
    """Errors that QEMU's blkdebug injects, on each controller."""

    def setUp(self):
        super().setUp()
        self.first = self.image(960 * 512, seed=1)
        self.path = self.image(1000 * 512, seed=2)
        self.data = images.read(self.path)

    def test_read_error_in_the_middle_of_a_range(self):
        for bus in ('ide', 'ahci', 'virtio'):
            with self.subTest(bus=bus):
                disks = second_drive_on(bus, self.first, self.path,
                                        read_errors=(0x10,))
                run = self.zek(['-v', '-b', 'E', '-n', '5', '2', 'read'], disks)
                self.assertEqual(run.out, text(
                    BANNER, dump(0xE, at(self.data, 0xE)),
                    dump(0xF, at(self.data, 0xF)),
                    READ_FAILED % (2, 16, 1000, 1, 1, 12, 0),
                    READ_ERROR % (2, 0x10)))
                self.assertEqual(run.io, reads([0xE, 0xF, 0x10]))

    def test_write_error_after_dots(self):
        for bus in ('ide', 'ahci', 'virtio'):
            with self.subTest(bus=bus):
                path = self.image(1000 * 512, seed=2)
                disks = second_drive_on(bus, self.first, path,
                                        write_errors=(10,))
                run = self.zek(['-v', '-x', 'AA', '-b', '8', '-n', '5', '2',
                                'write'], disks)
                self.assertEqual(run.out, text(
                    BANNER, '..' + WRITE_FAILED % (2, 10, 1000, 1, 1, 12, 0),
                    WRITE_ERROR % (2, 0xA)))
                self.assertEqual(run.io, writes([8, 9, 10]))
                self.assertEqual(images.read(path), replaced(
                    self.data, 8, [filled(b'\xAA')] * 2))

    def test_sign_error_keeps_the_sectors_before_it(self):
        path = self.image(1000 * 512, seed=2)
        disks = second_drive_on('virtio', self.first, path, write_errors=(5,))
        run = self.zek(['-b', '3', '-n', '4', '2', 'sign'], disks)
        self.assertEqual(run.out, text(
            BANNER, WRITE_FAILED % (2, 5, 1000, 1, 1, 12, 0),
            WRITE_ERROR % (2, 0x5)))
        self.assertEqual(images.read(path),
                         replaced(self.data, 3, [signed(3), signed(4)]))


class WriteAndSign(ZekTest):
    def setUp(self):
        super().setUp()
        self.path = self.image(960 * 512, seed=3)
        self.data = images.read(self.path)

    def run_on_image(self, args):
        return self.zek(args, [machine.Disk(self.path)])

    def test_write_fills_every_sector_of_the_range(self):
        cases = [  # -x arguments, the sector they make
            ([], bytes(512)),
            (['-x', 'A'], filled(b'\x0A')),
            (['-x', '1234'], filled(b'\x34\x12')),
            (['-x', '123'], filled(b'\x23\x01')),
            (['-x', '123456'], filled(b'\x56\x34\x12')),
            (['-x', '0000000001'], filled(b'\x01\x00\x00\x00\x00')),
            (['-x', '0123456789ABCDEF'],
             filled(bytes.fromhex('0123456789ABCDEF')[::-1])),
        ]
        for value, sector in cases:
            with self.subTest(value=value):
                images.pattern(self.path, 960 * 512, seed=3)
                run = self.run_on_image(value + ['-b', '5', '-n', '3', '1',
                                                 'write'])
                self.assertEqual(run.out, text(BANNER))
                self.assertEqual(run.io, writes([5, 6, 7]))
                self.assertEqual(images.read(self.path),
                                 replaced(self.data, 5, [sector] * 3))

    def test_write_dots_up_to_the_last_sector(self):
        run = self.run_on_image(['-v', '-x', 'FF', '-b', '3BE', '-n', '2', '1',
                                 'write'])
        self.assertEqual(run.out, text(BANNER, '..'))
        self.assertEqual(images.read(self.path),
                         replaced(self.data, 0x3BE, [filled(b'\xFF')] * 2))

    def test_sign_writes_each_sector_its_address(self):
        run = self.run_on_image(['-v', '-b', '3BD', '-n', '3', '1', 'sign'])
        self.assertEqual(run.out, text(BANNER, '...'))
        self.assertEqual(images.read(self.path), replaced(
            self.data, 0x3BD, [signed(lba) for lba in (0x3BD, 0x3BE, 0x3BF)]))

    def test_sign_over_the_end(self):
        run = self.run_on_image(['-v', '-b', '3BE', '-n', '4', '1', 'sign'])
        self.assertEqual(run.out, text(
            BANNER, '..' + WRITE_BEYOND % (1, 960, 960, 1),
            WRITE_ERROR % (1, 0x3C0)))
        self.assertEqual(run.io, writes([0x3BE, 0x3BF]))
        self.assertEqual(images.read(self.path), replaced(
            self.data, 0x3BE, [signed(0x3BE), signed(0x3BF)]))

    def test_nothing_to_write(self):
        cases = [  # arguments, output after the banner
            (['-v', '-n', '0', '1', 'write'], ['']),
            (['-n', '0', '1', 'sign'], []),
            (['0', 'write'], [NO_DRIVE % 0]),
            (['-v', '3', 'sign'], [NO_DRIVE % 3]),
            (['-b', '3C0', '1', 'write'],
             [WRITE_BEYOND % (1, 960, 960, 1),
              WRITE_ERROR % (1, 0x3C0)]),
        ]
        for args, after in cases:
            with self.subTest(args=args):
                run = self.run_on_image(args)
                self.assertEqual(run.out, text(BANNER, *after))
                self.assertEqual(run.io, [])
                self.assertEqual(images.read(self.path), self.data)

    def test_each_drive_number_reaches_its_own_unit(self):
        paths = [self.image(64 * 512, seed=10 + n) for n in range(8)]
        before = [images.read(p) for p in paths]
        for drive in range(1, 9):
            self.zek(['-b', str(drive), str(drive), 'sign'],
                     [machine.Disk(p) for p in paths])
        for n, path in enumerate(paths):
            drive = n + 1
            self.assertEqual(images.read(path),
                             replaced(before[n], drive, [signed(drive)]),
                             f'drive {drive}')


class StartUp(ZekTest):
    """The stand-in's command tail, versions and Ctrl-C, seen by ZEK.COM."""

    def test_help(self):
        run = self.zek(['-h'])
        self.assertEqual(run.out, text(*HELP))

    def test_banner_then_refused_drive(self):
        run = self.zek(['9'])
        self.assertEqual(run.out, text(BANNER, zektext.DRIVE_ABOVE_EIGHT % 9))

    def test_usage_error(self):
        run = self.zek(['1', '-q'])
        self.assertEqual(run.out, zektext.usage(zektext.UNKNOWN_OPTION, 'q'))

    def test_a_cr_inside_the_tail_ends_it(self):
        # The length byte counts the whole tail; the first CR ends it all
        # the same, inside quotes too.
        for tail in (b' 1\r0 read', b' "1\r" read', b' 1 \r'):
            with self.subTest(tail=tail):
                run = VM.run(PROGRAM, tail)
                self.assertEqual((run.end, run.status), ('4C', 0), run.describe())
                self.assertEqual(run.out, text(BANNER, listing(1, 0)))

    def test_dos_before_2_gets_one_line_and_int_20h(self):
        for version in ((1, 0), (0, 0), (1, 99)):
            with self.subTest(version=version):
                run = VM.run(PROGRAM, machine.tail('0'), version=version)
                self.assertEqual((run.end, run.unexpected), ('20', []),
                                 run.describe())
                self.assertEqual(run.out.count(b'\r\n'), 1, run.out)
                self.assertTrue(run.out.endswith(b'\r\n'), run.out)
                self.assertNotIn(BANNER.encode(), run.out)

    def test_8086_and_286_refused(self):
        for cpu in (machine.I8086, machine.I286):
            with self.subTest(cpu=cpu):
                run = VM.run(PROGRAM, machine.tail('0'), cpu=cpu)
                self.assertEqual((run.end, run.unexpected, run.out),
                                 ('20', [], b'ZEK needs a 386 or later processor.\r\n'),
                                 run.describe())

    def test_dos_2_is_enough(self):
        run = self.zek(['1'], version=(2, 0))
        self.assertEqual(run.out, text(BANNER, listing(1, 0)))

    def test_least_memory_that_zek_takes(self):
        # DOS gives memory in paragraphs and puts the zero word at its end.
        least = (stack_min() + 2 + 15) // 16 * 16
        disk = machine.Disk(self.image(960 * 512))
        args = ['-v', '-v', '-x', '12', '-n', '3', '1', 'read']
        whole = self.zek(args, [disk])
        run = self.zek(args, [disk], top=least)
        self.assertEqual(run.out, whole.out)
        run = VM.run(PROGRAM, machine.tail('0'), top=least - 16)
        self.assertEqual((run.end, run.unexpected), ('20', []), run.describe())
        self.assertEqual(run.out.count(b'\r\n'), 1, run.out)
        self.assertNotIn(BANNER.encode(), run.out)

    def test_ctrl_c_ends_at_once_with_status_31(self):
        disk = machine.Disk(self.image(960 * 512))
        args = ['-v', '-n', '20', '1', 'read']
        whole = self.zek(args, [disk])
        for at_write in (1, 3, 30):
            with self.subTest(at_write=at_write):
                run = VM.run(PROGRAM, machine.tail(*args), [disk],
                             break_at=at_write)
                self.assertEqual((run.end, run.status, run.unexpected,
                                  run.breaks), ('4C', 31, [], 1),
                                 run.describe())
                self.assertLess(len(run.out), len(whole.out))
                self.assertEqual(run.out, whole.out[:len(run.out)])


# Images of the differential tests: drive number, size in bytes, seed. All
# are whole sectors; a partial one is where the two BIOSes differ.
DIFF_IMAGES = [(1, 960 * 512, 1), (2, 1000 * 512, 2), (3, 64 * 512, 3),
               (4, (2 ** 32 + 16) * 512, None), (5, 2880 * 512, 5)]

DIFF_COMMANDS = [
    ['0'], ['5'], ['6'], ['9'], ['255'], [], ['-h'], ['1', '-q'],
    ['-b', '1ffffffff', '1'], ['-v', '-v', '-x', '00ff', '3', 'rubbish'],
    ['-v', '-b', '3BE', '-n', '4', '1', 'read'],
    ['-b', '3C0', '1', 'read'],
    ['-v', '-b', 'FFFFFFFF', '-n', '2', '2', 'read'],
    ['-v', '-b', 'E', '-n', '3', '4', 'read'],
    ['-v', '-b', 'B3E', '-n', '3', '5', 'READ'],
    ['-v', '-n', '0', '1', 'read'],
    ['-v', '-v', '-x', '0ff', '-b', '1', '-n', '2', '2', 'write'],
    ['-x', '123456789', '-v', '-b', '3E', '-n', '3', '3', 'w'],
    ['-v', '-b', '3BD', '-n', '5', '1', 'sign'],
    ['-v', '-n', '0', '1', 'write'],
    ['6', 'read'], ['0', 'sign'], ['8', 'write'],
]


class Differential(ZekTest):
    """The same bytes out of ZEK.COM on SeaBIOS and of build/zek on Linux,
    and the same images afterwards."""

    def images_for(self, side, partial=None):
        paths = {}
        for drive, size, seed in DIFF_IMAGES:
            path = os.path.join(self.dir, f'{side}{drive}')
            if drive == partial:
                size += 100
            if seed is None:
                images.sparse(path, size)
            else:
                images.pattern(path, size, seed)
            paths[drive] = path
        return paths

    def host(self, args, paths):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith('ZEK_DISK')}
        for drive, path in paths.items():
            env[f'ZEK_DISK{drive}'] = path
        proc = subprocess.run([ZEK_HOST, *args], env=env, timeout=60,
                              stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, b''))
        return proc.stdout

    def both(self, args, partial=None):
        """stdout of ZEK.COM and of build/zek, each on fresh images."""
        qemu = self.images_for('qemu', partial)
        linux = self.images_for('linux', partial)
        run = self.zek(args, [machine.Disk(qemu[d]) for d in sorted(qemu)])
        out = self.host(args, linux)
        return run.out, out, qemu, linux

    def test_same_output_and_same_images(self):
        for args in DIFF_COMMANDS:
            with self.subTest(args=args):
                dos, linux, qemu_paths, linux_paths = self.both(args)
                self.assertEqual(dos, linux)
                for drive, _, seed in DIFF_IMAGES:
                    if seed is not None:
                        self.assertEqual(images.read(qemu_paths[drive]),
                                         images.read(linux_paths[drive]),
                                         f'drive {drive}')

    def test_partial_last_sector_is_where_the_bioses_differ(self):
        # QEMU rounds an image of 1000 sectors and 100 bytes up to 1001
        # sectors, the last one padded with zeros; the Linux build counts
        # whole sectors only and leaves the partial one out.
        dos, linux, qemu_paths, _ = self.both(['2'], partial=2)
        self.assertEqual(dos, text(BANNER, listing(2, 1001)))
        self.assertEqual(linux, text(BANNER, listing(2, 1000)))
        dos, linux, qemu_paths, _ = self.both(['-v', '-b', '3E8', '2', 'read'],
                                              partial=2)
        tail = at(images.read(qemu_paths[2]), 1000).ljust(512, b'\0')
        self.assertEqual(dos, text(BANNER, dump(1000, tail)))
        self.assertEqual(linux, text(BANNER, READ_BEYOND % (2, 1000, 1000, 1),
                                     READ_ERROR % (2, 0x3E8)))


if __name__ == '__main__':
    unittest.main()
