"""The boot image under SeaBIOS in QEMU, driven at its prompt through COM1
(and the keyboard), and build/zek on the same command lines and images.

Environment: ZEK_BOOT (build/ZEKBOOT.IMG), ZEK_BOOT_PROGRAM (the program in
its reserved sectors, build/boot/ZEKBOOT.BIN), ZEK_COM, ZEK_TXT (the DOS
manual), ZEK_HOST (build/zek)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import zektext  # noqa: E402
from zektext import dump, lines as text, listing, signed  # noqa: E402
import bootvm
import images
import machine
import prompt

BOOT = os.environ.get('ZEK_BOOT', '')
PROGRAM = os.environ.get('ZEK_BOOT_PROGRAM', '')
ZEK_COM = os.environ.get('ZEK_COM', '')
ZEK_TXT = os.environ.get('ZEK_TXT', '')
ZEK_HOST = os.environ.get('ZEK_HOST', '')

BANNER = zektext.BANNER
FLOPPY = 1474560


def at(data, lba):
    return data[lba * 512:lba * 512 + 512]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def mtools(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


class BootTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='zek-boot-test-')
        self.count = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def image(self, sectors, seed=0, extra=0):
        self.count += 1
        path = os.path.join(self.dir, f'img{self.count}')
        return images.pattern(path, sectors * 512 + extra, seed)

    def session(self, disks=(), boot='floppy', image=None):
        """A machine booted to its first prompt, whose start text is
        checked; closed at the end of the test."""
        vm = bootvm.Session(image or BOOT, disks, boot)
        self.addCleanup(vm.close)
        unit = 0x00 if boot == 'floppy' else 0x80
        self.assertEqual(vm.prompt.start(), prompt.start_text(unit))
        return vm


class Image(BootTest):
    """The image as a DOS floppy, seen by mtools."""

    def test_files_are_zek_com_and_the_manual(self):
        self.assertEqual(os.path.getsize(BOOT), FLOPPY)
        names = mtools('mdir', '-i', BOOT, '-b', '::').decode().split()
        self.assertEqual(sorted(names), ['::/ZEK.COM', '::/ZEK.TXT'])
        self.assertEqual(mtools('mtype', '-i', BOOT, '::ZEK.COM'), read(ZEK_COM))
        self.assertEqual(mtools('mtype', '-i', BOOT, '::ZEK.TXT'), read(ZEK_TXT))

    def test_program_lies_in_the_reserved_sectors(self):
        program, image = read(PROGRAM), read(BOOT)
        info = mtools('minfo', '-i', BOOT, '::').decode()
        reserved = int(info.split('reserved (boot) sectors:')[1].split()[0])
        self.assertEqual(reserved, -(-len(program) // 512))
        # Bytes 3 to 3Dh are the parameter block, the rest is the program.
        self.assertEqual(image[:3] + image[0x3E:len(program)],
                         program[:3] + program[0x3E:])
        self.assertEqual(image[510:512], b'\x55\xAA')

    def test_program_layout(self):
        # In its segment: the boot sector, code and data as loaded, what
        # lasts from run to run, the BSS of a run, and at least 2 KiB of
        # stack below 8400h, where 64 KiB of memory end.
        found = {}
        with open(PROGRAM + '.map') as f:
            for line in f:
                m = re.match(r'^\s+0x([0-9a-f]+)\s+(\w+)(?:\s|$)', line)
                if m:
                    found.setdefault(m[2], int(m[1], 16))
        order = ['_start', 'zek_entry', '__image_end', '__keep_start',
                 '__keep_end', '__bss_start', '__bss_end', '__stack_min']
        places = [found[name] for name in order]
        self.assertEqual(places[:2], [0, 0x200])
        self.assertEqual(places, sorted(places), dict(zip(order, places)))
        self.assertEqual(found['__stack_min'] - found['__bss_end'], 2048)
        self.assertLessEqual(found['__stack_min'], 0x8400)
        self.assertEqual(len(read(PROGRAM)), found['__image_end'])

    def test_every_text_is_in_the_manual(self):
        # Runs of printable characters in the read-only data, which the link
        # map locates, and in the boot sector; blanks at their ends and line
        # breaks do not count.
        with open(PROGRAM + '.map') as f:
            m = re.search(r'^\.rodata\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)',
                          f.read(), re.M)
        start, size = int(m[1], 16), int(m[2], 16)
        program = read(PROGRAM)
        runs = re.findall(rb'[\x20-\x7e]{4,}', program[start:start + size])
        runs += re.findall(rb'[\x20-\x7e]{12,}', program[:512])
        manual = ' '.join(read(ZEK_TXT).decode('ascii').split())
        texts = [' '.join(r.decode().split()) for r in runs]
        self.assertGreater(len(texts), 20)
        self.assertEqual([t for t in texts if t not in manual], [])

    def test_still_boots_after_dos_use(self):
        # A file copied onto the floppy and one deleted from it leave the
        # program in its sectors alone.
        copy = os.path.join(self.dir, 'used.img')
        shutil.copyfile(BOOT, copy)
        big = images.pattern(os.path.join(self.dir, 'BIG.DAT'), 1200 * 512, 9)
        mtools('mcopy', '-i', copy, big, '::BIG.DAT')
        mtools('mdel', '-i', copy, '::ZEK.TXT')
        vm = self.session(image=copy)
        self.assertEqual(vm.prompt.run('1'), text(BANNER, listing(1, 0)))


# Floppy boot with eight disks: four IDE, two AHCI, two virtio-blk (units
# 80h-87h in that order). Drive number, sectors, seed; seed None is sparse.
DISKS = [(1, 960, 1), (2, 1000, 2), (3, 64, 3), (4, 2 ** 32 + 16, None),
         (5, 2880, 5), (6, 100, 6), (7, 300, 7), (8, 50, 8)]

# One session runs these in turn; build/zek runs each on its own images,
# which go through the same changes. Writes are followed by command lines
# that would show anything left over from the run before.
SEQUENCE = [
    ['0'], ['5'], ['9'], ['255'], ['-h'], ['-?'], ['1', '-q'], ['-b'],
    ['-b', '1ffffffff', '1'], ['-v', '-v', '-x', '00ff', '3', 'rubbish'],
    ['-v', '-b', '3BE', '-n', '4', '1', 'read'],
    ['-b', '3C0', '1', 'read'],
    ['-v', '-b', 'FFFFFFFF', '-n', '2', '4', 'read'],
    ['-v', '-b', 'E', '-n', '3', '4', 'read'],
    ['-v', '-b', 'B3E', '-n', '3', '5', 'READ'],
    ['-v', '-b', '62', '-n', '3', '6', 'read'],
    ['-v', '-b', '12A', '-n', '5', '7', 'r'],
    ['-v', '-b', '30', '-n', '4', '8', 'read'],
    ['-v', '-n', '0', '1', 'read'],
    ['-v', '-v', '-x', '0ff', '-b', '1', '-n', '2', '2', 'write'],
    ['-v', '-v', '2'],
    ['-v', '-b', '0', '-n', '3', '2', 'read'],
    ['-x', '123456789', '-v', '-b', '3E', '-n', '3', '3', 'w'],
    ['-v', '-b', '3BD', '-n', '5', '1', 'sign'],
    ['-v', '-n', '0', '1', 'write'],
    ['-b', '5', '-n', '3', '6', 'sign'],
    ['-v', '-x', 'A5', '-b', '2E', '-n', '5', '8', 'write'],
    ['-v', '-b', '12A', '-n', '3', '7', 'sign'],
    ['-v', '-b', '2C', '-n', '6', '8', 'read'],
    ['-x', '1', '-b', 'B3F', '5', 'write'],
    ['0', 'sign'], ['6', 'read'], ['-v', '-v', '1'],
]

# Command lines as typed, and the arguments ZEK.COM makes of them.
SPLITS = [
    ('1   read', ['1', 'read']),
    ('"1" "read"', ['1', 'read']),
    ('-b "" 1', ['-b', '', '1']),
    ('"-v" 1 "r"ead', ['-v', '1', 'r', 'ead']),
    ('-x "1 2" 1', ['-x', '1 2', '1']),
    ('1 "', ['1', '']),
    ('/v /b 3 /n 2 1 read', ['/v', '/b', '3', '/n', '2', '1', 'read']),
]


class Differential(BootTest):
    """Every run at the prompt prints what build/zek prints for the same
    arguments on equal images, and the images end the same."""

    def images_for(self, side, table):
        return images.for_table(self.dir, side, table)

    def compare(self, vm, lines, linux):
        for line, args in lines:
            with self.subTest(line=line):
                self.assertEqual(vm.prompt.run(line),
                                 prompt.host(ZEK_HOST, args, linux))

    def test_eight_disks_on_three_buses(self):
        qemu = self.images_for('qemu', DISKS)
        linux = self.images_for('linux', DISKS)
        vm = self.session([machine.Disk(qemu[d]) for d in sorted(qemu)])
        self.compare(vm, [(prompt.dos_tail(a), a) for a in SEQUENCE] + SPLITS,
                     linux)
        vm.close()
        for drive, _, seed in DISKS:
            if seed is not None:
                self.assertEqual(read(qemu[drive]), read(linux[drive]),
                                 f'drive {drive}')

    def test_booted_from_the_first_hard_disk(self):
        # The image itself is drive 1; what is written there lands on it.
        table = [(2, 960, 1), (3, 1000, 2), (4, 64, 3), (5, 2880, 5)]
        qemu = self.images_for('qemu', table)
        linux = self.images_for('linux', table)
        vm = self.session([machine.Disk(qemu[d]) for d in sorted(qemu)],
                          boot='disk')
        linux[1] = os.path.join(self.dir, 'linux1')
        shutil.copyfile(BOOT, linux[1])
        commands = [['0'], ['-v', '-n', '2', '1', 'read'],
                    ['-v', '-b', 'B3E', '-n', '3', '1', 'read'],
                    ['-v', '-b', 'B3E', '-n', '3', '1', 'sign'],
                    ['-v', '-b', 'B3D', '-n', '4', '1', 'read'],
                    ['-v', '-x', '77', '-b', '3', '-n', '2', '2', 'write'],
                    ['-v', '-b', '3BF', '-n', '2', '4', 'sign'],
                    ['-v', '-v', '5']]
        self.compare(vm, [(prompt.dos_tail(a), a) for a in commands], linux)
        boot_copy = vm.image
        after = read(boot_copy)
        vm.close()
        self.assertEqual(after[:0xB3E * 512], read(BOOT)[:0xB3E * 512])
        self.assertEqual(at(after, 0xB3E), signed(0xB3E))
        self.assertEqual(at(after, 0xB3F), signed(0xB3F))
        for drive in (2, 3, 4, 5):
            self.assertEqual(read(qemu[drive]), read(linux[drive]),
                             f'drive {drive}')

    def test_partial_last_sector_is_where_the_bioses_differ(self):
        path = self.image(1000, seed=2, extra=100)
        vm = self.session([machine.Disk(path)])
        self.assertEqual(vm.prompt.run('1'), text(BANNER, listing(1, 1001)))
        self.assertEqual(prompt.host(ZEK_HOST, ['1'], {1: path}),
                         text(BANNER, listing(1, 1000)))
        tail = at(read(path), 1000).ljust(512, b'\0')
        self.assertEqual(vm.prompt.run('-v -b 3E8 1 read'),
                         text(BANNER, dump(1000, tail)))


def second_drive_on(bus, first, second, **errors):
    return [machine.Disk(first, 'ide'), machine.Disk(second, bus, **errors)]


class Faults(BootTest):
    """Read and write errors that QEMU's blkdebug injects, on each bus."""

    def test_read_and_write_errors(self):
        first = self.image(960, seed=1)
        for bus in ('ide', 'ahci', 'virtio'):
            with self.subTest(bus=bus):
                path = self.image(1000, seed=2)
                data = read(path)
                vm = self.session(second_drive_on(
                    bus, first, path, read_errors=(0x10,), write_errors=(10,)))
                self.assertEqual(vm.prompt.run('-v -b E -n 5 2 read'), text(
                    BANNER, dump(0xE, at(data, 0xE)), dump(0xF, at(data, 0xF)),
                    'BDrvs.DoRd.Err2: 2 16/1000 1 1 12 0',
                    'Read error for drive 2 at sector 00000010'))
                self.assertEqual(vm.prompt.run('-v -b 8 -n 5 2 sign'), text(
                    BANNER, '..BDrvs.DoWr.Err2: 2 10/1000 1 1 12 0',
                    'Write error for drive 2 at sector 0000000A'))
                self.assertEqual(vm.prompt.run('-v -b F -n 1 2 read'), text(
                    BANNER, dump(0xF, at(data, 0xF))))
                vm.close()
                want = bytearray(data)
                want[8 * 512:10 * 512] = signed(8) + signed(9)
                self.assertEqual(read(path), bytes(want))


class LineEditing(BootTest):
    """What the prompt makes of the keys typed at it."""

    def test_backspace_and_delete(self):
        vm = self.session()
        cases = [  # keys, echo, the line that runs
            (b'-x\x08\x081', b'-x\x08 \x08\x08 \x081', '1'),
            (b'\x08\x7f2', b'2', '2'),
            (b'-v 3\x7f4', b'-v 3\x08 \x084', '-v 4'),
        ]
        for keys, echo, line in cases:
            with self.subTest(keys=keys):
                got = vm.prompt.line(keys)
                self.assertEqual(got[:len(echo) + 2], echo + b'\r\n')
                self.assertEqual(got[len(echo) + 2:],
                                 prompt.host(ZEK_HOST, line.split(), {}))

    def test_line_holds_126_characters(self):
        vm = self.session()
        line = '-v -b ' + '0' * 116 + '10 1'
        self.assertEqual(len(line), 126)
        got = vm.prompt.line(line + ' read')
        self.assertEqual(got, line.encode() + b'\x07' * 5 + b'\r\n' + text(
            BANNER, listing(1, 0)))

    def test_what_ends_a_line(self):
        vm = self.session()
        # CR LF is one Enter, LF alone is one; a line of blanks runs nothing.
        self.assertEqual(vm.prompt.line('1', b'\r\n'),
                         b'1\r\n' + text(BANNER, listing(1, 0)))
        self.assertEqual(vm.prompt.line('2', b'\n'),
                         b'2\r\n' + text(BANNER, listing(2, 0)))
        self.assertEqual(vm.prompt.line(''), b'\r\n')
        self.assertEqual(vm.prompt.line('   '), b'   \r\n')
        # Characters that are not printable are not taken.
        self.assertEqual(vm.prompt.line(b'3\t\x01 '),
                         b'3 \r\n' + text(BANNER, listing(3, 0)))

    def test_ctrl_c_drops_the_line(self):
        vm = self.session()
        vm.prompt.type(b'-v -v 1\x03')
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                         b'-v -v 1^C\r\n' + prompt.PROMPT)
        self.assertEqual(vm.prompt.run('2'), text(BANNER, listing(2, 0)))


class Break(BootTest):
    """Ctrl-C and Ctrl-Break end a run at once; the sectors written stay."""

    SECTORS = 3000

    def long_sign(self, vm, path, stop):
        """Signs most of the disk with dots and stops it with stop() once a
        few dots have come; checks the run's output and the disk."""
        before = read(path)
        dots = prompt.interrupted_sign(vm.prompt, stop)
        self.assertIsNotNone(dots, vm.prompt.seen[-200:])
        self.assertLess(dots, 2000)
        after = read(path)
        done = prompt.signed_run(after, 2000)
        # Each dot follows the write of its sector, and the check for a
        # Ctrl-C comes before each write and each dot.
        self.assertIn(done, (dots, dots + 1))
        self.assertEqual(after[done * 512:], before[done * 512:])

    def test_ctrl_c_on_the_serial_line(self):
        path = self.image(self.SECTORS)
        vm = self.session([machine.Disk(path)])
        # Keys typed before the Ctrl-C go with it.
        self.long_sign(vm, path, lambda: vm.prompt.type(b'2\r\x03'))
        # The next run starts afresh.
        self.assertEqual(vm.prompt.run('-v -v 1'),
                         prompt.host(ZEK_HOST, ['-v', '-v', '1'], {1: path}))

    def test_ctrl_c_in_a_run_that_prints_nothing(self):
        # Between the banner and the end, only the disk calls look for it.
        self.count += 1
        path = images.sparse(os.path.join(self.dir, 'huge'), 2 ** 33 * 512)
        vm = self.session([machine.Disk(path)])
        vm.prompt.type(b'-n FFFFFFFF 1 read\r')
        vm.prompt.until(b'\r\n' + BANNER.encode() + b'\r\n')
        time.sleep(0.2)
        vm.prompt.type(b'\x03')
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                         b'^C\r\n' + prompt.PROMPT)

    def test_ctrl_c_and_ctrl_break_at_the_keyboard(self):
        path = self.image(self.SECTORS)
        vm = self.session([machine.Disk(path)])
        for key in ('ctrl-c', 'ctrl-pause'):
            with self.subTest(key=key):
                self.long_sign(vm, path, lambda: vm.key(key))
                images.pattern(path, self.SECTORS * 512)

    def test_keys_typed_during_a_run_wait_for_the_prompt(self):
        path = self.image(self.SECTORS)
        vm = self.session([machine.Disk(path)])
        vm.prompt.type(b'-n 800 1 read\r')
        vm.prompt.type(b'2\r')
        got = vm.prompt.until(b'\r\n' + prompt.PROMPT)
        self.assertEqual(got, b'-n 800 1 read\r\n' + text(BANNER) + prompt.PROMPT)
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                         b'2\r\n' + text(BANNER, listing(2, 0)) + prompt.PROMPT)


class Keyboard(BootTest):
    """Keys from the keyboard, and the screen through the BIOS."""

    def test_typed_line_runs_and_the_screen_shows_it(self):
        vm = self.session([machine.Disk(self.image(960))])
        for key in ('1', 'spc', 'minus', 'v', 'ret'):
            vm.key(key)
        out = vm.prompt.until(b'\r\n' + prompt.PROMPT)
        self.assertEqual(out, b'1 -v\r\n' + text(BANNER, listing(1, 960))
                         + prompt.PROMPT)
        # The screen went through INT 10h: wait for the last line to show.
        want = [prompt.START.decode().rstrip(), 'Started from floppy unit 00h.',
                prompt.HOW.decode().rstrip(), 'ZEK> 1 -v', BANNER,
                listing(1, 960), 'ZEK>']
        end = time.monotonic() + 10
        while True:
            rows = [r for r in vm.screen() if r]
            if rows[-len(want):] == want or time.monotonic() > end:
                break
            time.sleep(0.1)
        self.assertEqual(rows[-len(want):], want)


if __name__ == '__main__':
    unittest.main()
