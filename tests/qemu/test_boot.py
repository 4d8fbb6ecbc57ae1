"""The boot image under SeaBIOS in QEMU, driven at its prompt through COM1
(and the keyboard), and build/zek on the same command lines and images.

Environment: ZEK_BOOT (build/ZEKBOOT.IMG), ZEK_BOOT_PROGRAM (the program in
its reserved sectors, build/boot/ZEKBOOT.BIN), ZEK_COM, ZEK_TXT (the DOS
manual), ZEK_HOST (build/zek)."""

import os
import re
import fcntl
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from zektest import text as zektext
from zektest.text import dump, lines as text, listing, signed
from zektest.text import READ_ERROR, READ_FAILED, WRITE_ERROR, WRITE_FAILED
from zektest import bootvm
from zektest import doc
from zektest import images
from zektest.images import at, read
from zektest import machine
from zektest.machine import second_drive_on
from zektest import prompt

BOOT = os.environ.get('ZEK_BOOT', '')
PROGRAM = os.environ.get('ZEK_BOOT_PROGRAM', '')
ZEK_COM = os.environ.get('ZEK_COM', '')
ZEK_TXT = os.environ.get('ZEK_TXT', '')
ZEK_HOST = os.environ.get('ZEK_HOST', '')
PADDED = os.environ.get('ZEK_BOOT_PADDED', '')
ZEK_EFI = os.environ.get('ZEK_EFI', '')
BOOTX64 = os.environ.get('ZEK_BOOTX64', '')
# The boot programs of 32-bit UEFI on x86 and of ARM64.
BOOTIA32 = os.environ.get('ZEK_BOOTIA32', '')
BOOTAA64 = os.environ.get('ZEK_BOOTAA64', '')

BANNER = zektext.BANNER
FLOPPY = 1474560
F_SETPIPE_SZ = 1031


def start_rows(vm):
    """The start text of a floppy boot on the screen."""
    text = prompt.start_text(0, vm.drives())[len(prompt.WIDTH_PROBE):]
    return text.decode().split('\r\n')[:-1]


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
        self.assertEqual(vm.prompt.start(), prompt.start_text(unit, vm.drives()))
        return vm


    def screen_rows(self, vm):
        """The rows of the screen down to the last one written."""
        rows = vm.screen()
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def screen_shows(self, vm, want, timeout=10):
        """Waits for the last rows written on the screen to be want."""
        end = time.monotonic() + timeout
        while True:
            rows = self.screen_rows(vm)
            if rows[-len(want):] == want or time.monotonic() > end:
                break
            time.sleep(0.1)
        self.assertEqual(rows[-len(want):], want)


    def quiet(self, vm):
        """What comes before the serial line falls silent for a second."""
        got = b''
        end = time.monotonic() + 20
        while time.monotonic() < end:
            part = vm.prompt.read_some(1.0)
            if not part:
                return got
            got += part
        self.fail('the output did not stop')


class Image(BootTest):
    """The image as a DOS floppy, seen by mtools."""

    def test_files_for_dos_and_for_uefi(self):
        self.assertEqual(os.path.getsize(BOOT), FLOPPY)
        names = mtools('mdir', '-/', '-b', '-i', BOOT, '::').decode().split()
        self.assertEqual(sorted(names), ['::/EFI/', '::/EFI/BOOT/', '::/EFI/BOOT/BOOTAA64.EFI',
                                         '::/EFI/BOOT/BOOTIA32.EFI', '::/EFI/BOOT/BOOTX64.EFI',
                                         '::/ZEK.COM', '::/ZEK.EFI', '::/ZEK.TXT'])
        for name, path in (('ZEK.COM', ZEK_COM), ('ZEK.TXT', ZEK_TXT), ('ZEK.EFI', ZEK_EFI),
                           ('EFI/BOOT/BOOTX64.EFI', BOOTX64), ('EFI/BOOT/BOOTIA32.EFI', BOOTIA32),
                           ('EFI/BOOT/BOOTAA64.EFI', BOOTAA64)):
            with self.subTest(name=name):
                self.assertEqual(mtools('mtype', '-i', BOOT, '::' + name), read(path))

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
        self.assertGreater(len(runs), 20)
        self.assertEqual(doc.not_in_manual([r.decode() for r in runs], ZEK_TXT), [])

    def test_parameter_block(self):
        image = read(BOOT)
        reserved = -(-len(read(PROGRAM)) // 512)
        fields = [  # offset, format, value
            (0x0B, '<H', 512), (0x0D, 'B', 1), (0x0E, '<H', reserved),
            (0x10, 'B', 2), (0x11, '<H', 224), (0x13, '<H', 2880),
            (0x15, 'B', 0xF0), (0x16, '<H', 9), (0x18, '<H', 18),
            (0x1A, '<H', 2), (0x1C, '<I', 0), (0x20, '<I', 0),
            (0x26, 'B', 0x29), (0x36, '8s', b'FAT12   '),
        ]
        for offset, form, value in fields:
            with self.subTest(offset=hex(offset)):
                self.assertEqual(struct.unpack_from(form, image, offset)[0], value)

    def test_fat_chains_and_dates(self):
        image = read(BOOT)
        reserved = struct.unpack_from('<H', image, 0x0E)[0]
        fats = [image[(reserved + 9 * n) * 512:(reserved + 9 * (n + 1)) * 512]
                for n in (0, 1)]
        self.assertEqual(fats[0], fats[1])
        fat = fat12(fats[0])
        self.assertEqual(fat[:2], [0xFF0, 0xFFF])
        data = reserved + 32  # clusters of one sector from cluster 2 on

        def chain(cluster, size):
            count = max(1, -(-size // 512))
            got = [cluster]
            while fat[got[-1]] < 0xFF8:
                got.append(fat[got[-1]])
            self.assertEqual(got, list(range(cluster, cluster + count)))
            self.assertEqual(fat[got[-1]], 0xFFF)
            return count

        def entries(sectors):
            return [sectors[i:i + 32] for i in range(0, len(sectors), 32)
                    if sectors[i] != 0]

        def cluster_bytes(cluster):
            return image[(data + cluster - 2) * 512:(data + cluster - 1) * 512]

        root = entries(image[(reserved + 18) * 512:data * 512])
        self.assertEqual([e[:11] for e in root],
                         [b'ZEKBOOT    ', b'ZEK     COM', b'ZEK     TXT', b'ZEK     EFI',
                          b'EFI        '])
        efi = entries(cluster_bytes(struct.unpack_from('<H', root[4], 26)[0]))
        self.assertEqual([e[:11] for e in efi], [b'.          ', b'..         ', b'BOOT       '])
        boot = entries(cluster_bytes(struct.unpack_from('<H', efi[2], 26)[0]))
        self.assertEqual([e[:11] for e in boot],
                         [b'.          ', b'..         ', b'BOOTX64 EFI', b'BOOTIA32EFI',
                          b'BOOTAA64EFI'])
        # . and .. point at the directory itself and at its parent (0: the
        # root); every file and directory has its chain of clusters.
        here = lambda e: struct.unpack_from('<H', e, 26)[0]
        self.assertEqual((here(efi[0]), here(efi[1])), (here(root[4]), 0))
        self.assertEqual((here(boot[0]), here(boot[1])), (here(efi[2]), here(root[4])))
        used = 0
        files = [(root[1], ZEK_COM), (root[2], ZEK_TXT), (root[3], ZEK_EFI),
                 (boot[2], BOOTX64), (boot[3], BOOTIA32), (boot[4], BOOTAA64),
                 (root[4], None), (efi[2], None)]
        for e, path in files:
            size = struct.unpack_from('<I', e, 28)[0]
            with self.subTest(entry=e[:11]):
                self.assertEqual(e[11], 0x10 if path is None else 0x20)
                self.assertEqual(size, 0 if path is None else len(read(path)))
                used += chain(here(e), size)
        self.assertEqual(sum(1 for v in fat[2:] if v), used)
        # Created, last used and written: every date field carries the
        # build's date, which the volume's serial number carries too.
        date = struct.unpack_from('<H', image, 0x27)[0]
        self.assertGreaterEqual(date >> 9, 2025 - 1980)
        for e in root + efi + boot:
            with self.subTest(entry=e[:11]):
                self.assertEqual(struct.unpack_from('<HHH', e, 14), (0, date, date))
                self.assertEqual(struct.unpack_from('<HH', e, 22), (0, date))

    def test_still_boots_after_dos_use(self):
        # A file deleted from the floppy and a large one copied on leave the
        # program in its sectors and the other file alone.
        big = images.pattern(os.path.join(self.dir, 'BIG.DAT'), 1200 * 512, 9)
        for gone, kept, content in (('ZEK.TXT', 'ZEK.COM', ZEK_COM),
                                    ('ZEK.COM', 'ZEK.TXT', ZEK_TXT)):
            with self.subTest(deleted=gone):
                copy = os.path.join(self.dir, 'used.img')
                shutil.copyfile(BOOT, copy)
                mtools('mdel', '-i', copy, '::' + gone)
                mtools('mcopy', '-i', copy, big, '::BIG.DAT')
                self.assertEqual(mtools('mtype', '-i', copy, '::' + kept),
                                 read(content))
                self.assertEqual(mtools('mtype', '-i', copy, '::BIG.DAT'), read(big))
                vm = self.session(image=copy)
                self.assertEqual(vm.prompt.run('1'), text(BANNER, listing(1, 0)))
                vm.close()


def fat12(table):
    """The entries of a FAT12 table."""
    values = []
    for i in range(0, len(table) - 2, 3):
        a, b, c = table[i:i + 3]
        values += [a | (b & 0xF) << 8, b >> 4 | c << 4]
    return values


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

    def compare(self, vm, lines, linux):
        for line, args in lines:
            with self.subTest(line=line):
                self.assertEqual(vm.prompt.run(line),
                                 prompt.host(ZEK_HOST, args, linux))

    def test_eight_disks_on_three_buses(self):
        qemu = images.for_table(self.dir, 'qemu', DISKS)
        linux = images.for_table(self.dir, 'linux', DISKS)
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
        qemu = images.for_table(self.dir, 'qemu', table)
        linux = images.for_table(self.dir, 'linux', table)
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


class DriveLines(BootTest):
    """The start text's line for each hard disk, as SeaBIOS gives them."""

    def test_a_line_per_disk_on_each_bus(self):
        # Numbered as SeaBIOS numbers them, whatever the order of the
        # controllers; the host bus and interface where its 48h fills the
        # fields of extensions 3.0 (IDE and virtio), and the size, in GiB
        # from 1 GiB on. ZEK's listing numbers them alike.
        disks = [(3000, 'usb'), (2 ** 21, 'nvme'), (777, 'virtio'),
                 (2 ** 21 - 1, 'ahci'), (100, 'ide')]
        paths = {}
        for n, (sectors, bus) in enumerate(disks):
            paths[bus] = os.path.join(self.dir, f'disk{n}')
            if sectors > 10000:
                images.sparse(paths[bus], sectors * 512)
            else:
                images.pattern(paths[bus], sectors * 512, n)
        vm = self.session([machine.Disk(paths[bus], bus) for _, bus in disks])
        start = vm.prompt.seen.decode()
        want = ['Drive 1: unit 80h, PCI ATA, 100 sectors, 0.0 MiB',
                'Drive 2: unit 81h, 2097151 sectors, 1023.9 MiB',
                'Drive 3: unit 82h, PCI SCSI, 777 sectors, 0.3 MiB',
                'Drive 4: unit 83h, 3000 sectors, 1.4 MiB',
                'Drive 5: unit 84h, 2097152 sectors, 1.0 GiB']
        self.assertEqual([x for x in start.split('\r\n') if x.startswith('Drive')], want)
        self.assertLessEqual(max(len(x) for x in start.split('\r\n')), 79)
        order = {bus: n + 1 for n, bus in enumerate(machine.SEABIOS_ORDER)}
        host = {order[bus]: path for bus, path in paths.items()}
        self.assertEqual(vm.prompt.run('0'), prompt.host(ZEK_HOST, ['0'], host))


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
                    READ_FAILED % (2, 16, 1000, 1, 1, 12, 0),
                    READ_ERROR % (2, 0x10)))
                self.assertEqual(vm.prompt.run('-v -b 8 -n 5 2 sign'), text(
                    BANNER, '..' + WRITE_FAILED % (2, 10, 1000, 1, 1, 12, 0),
                    WRITE_ERROR % (2, 0xA)))
                self.assertEqual(vm.prompt.run('-v -b F -n 1 2 read'), text(
                    BANNER, dump(0xF, at(data, 0xF))))
                vm.close()
                want = bytearray(data)
                want[8 * 512:10 * 512] = signed(8) + signed(9)
                self.assertEqual(read(path), bytes(want))


class LineEditing(BootTest):
    """What the prompt makes of the keys typed at it."""

    def test_keys_and_their_echo(self):
        vm = self.session()
        cases = [  # keys, echo, the line that runs
            (b'-x\x08\x081', b'-x\x08 \x08\x08 \x081', '1'),
            (b'\x08\x7f2', b'2', '2'),
            (b'-v 3\x7f4', b'-v 3\x08 \x084', '-v 4'),
            # A serial terminal's escape sequences go whole: cursor keys,
            # function keys, with parameters, in their 8-bit forms, and ESC
            # with one character (Alt); a control character ends one and
            # counts.
            (b'\x1b[A1', b'1', '1'),
            (b'\x1bOP\x1bOQ2', b'2', '2'),
            (b'2 reaX\x1b[Dd', b'2 reaXd', '2 reaXd'),
            (b'\x1b[1;5C\x1b[15~\x1b[200~3', b'3', '3'),
            (b'\x9bA\x8fS4', b'4', '4'),
            (b'\x1bx\x1b\x1b[B5', b'5', '5'),
            (b'6\x1b[1\x08\x086', b'6\x08 \x086', '6'),
            (b'7\x1b', b'7', '7'),
            # The Linux console's F1 and F5; C1 bytes inside UTF-8
            # characters (e with caron, Cyrillic El) eat no key.
            (b'-v \x1b[[A1\x1b[[E', b'-v 1', '-v 1'),
            (b'-v \xc4\x9b2\xd0\x9b', b'-v 2', '-v 2'),
        ]
        for keys, echo, line in cases:
            with self.subTest(keys=keys):
                got = vm.prompt.line(keys)
                self.assertEqual(got[:len(echo) + 2], echo + b'\r\n')
                self.assertEqual(got[len(echo) + 2:],
                                 prompt.host(ZEK_HOST, line.split(), {}))

    def test_first_word_zek_is_the_program_name(self):
        vm = self.session()
        cases = [  # line, the arguments ZEK gets
            ('ZEK -?', ['-?']), ('zek 1', ['1']), ('  Zek  2', ['2']),
            ('ZEK', []), ('ZEKE 1', ['ZEKE', '1']), ('ZE 1', ['ZE', '1']),
            ('1 zek', ['1', 'zek']), ('"ZEK" 1', ['ZEK', '1']),
        ]
        for line, args in cases:
            with self.subTest(line=line):
                self.assertEqual(vm.prompt.run(line),
                                 prompt.host(ZEK_HOST, args, {}))

    def test_the_screen_shows_the_line_that_runs(self):
        # The prompt and the line take 80 columns a row; Backspace at the
        # start of a row takes off the last character of the row above, on
        # the screen and on a terminal at the serial line.
        vm = self.session()
        for keys, line in prompt.ACROSS_ROWS:
            with self.subTest(line=line.split()):
                out = prompt.host(ZEK_HOST, line.split(), {})
                got = vm.prompt.line(keys)
                self.assertTrue(got.endswith(out))
                shown = 'ZEK> ' + line
                # A line that fills its last row has the cursor on the next.
                rows = [shown[i:i + 80].rstrip()
                        for i in range(0, len(shown) + 1, 80)]
                want = rows + out.decode().split('\r\n')[:-1] + ['ZEK>']
                self.assertEqual(self.screen_rows(vm)[-len(want):], want)
                terminal = prompt.Terminal()
                terminal.feed(prompt.PROMPT + got)
                self.assertEqual(terminal.rows(), prompt.terminal_rows(line.encode(), out))

    def test_terminals_of_any_width(self):
        # The terminal's answer to ESC [ 6 n at the far right of a row tells
        # its width, and its rubouts across rows are made for that width;
        # rows are broken before the character past the last column, so
        # that a terminal with line wrap off shows them too. One that does
        # not answer is taken as 80 columns wide. The answer is no key.
        letters = 'abcdefghij' * 10
        keys = '1 ' + letters[:98] + '\b' * 30 + 'Z'
        line = '1 ' + letters[:68] + 'Z'
        out = prompt.host(ZEK_HOST, line.split(), {})
        for columns, wrap, answers in ((40, True, True), (132, True, True),
                                       (80, False, True), (80, True, False)):
            with self.subTest(columns=columns, wrap=wrap, answers=answers):
                vm = bootvm.Session(BOOT)
                if answers:
                    vm.prompt.answer = f'\x1b[7;{columns}R'.encode()
                told = columns if answers else None
                self.assertEqual(vm.prompt.start(), prompt.start_text(0, vm.drives(), told))
                got = vm.prompt.line(keys)
                self.assertTrue(got.endswith(prompt.broken(out, told) if told else out), got)
                terminal = prompt.Terminal(columns, wrap)
                terminal.feed(prompt.PROMPT + got)
                self.assertEqual(terminal.rows(),
                                 prompt.terminal_rows(line.encode(), out, columns))
                vm.close()

    def test_line_holds_126_characters(self):
        # One more and it is dropped whole with one bell, typed or pasted
        # at the prompt: cut, it would be another command. The rest of it
        # goes up to its end; the next line runs.
        vm = self.session()
        line = '-v -b ' + '0' * 116 + '10 1'
        self.assertEqual(len(line), 126)
        self.assertEqual(vm.prompt.line(line), line.encode() + b'\r\n' + text(
            BANNER, listing(1, 0)))
        for extra in (' read', ' w' + 'x' * 874):
            with self.subTest(length=len(line + extra)):
                vm.prompt.type((line + extra).encode() + b'\r2\r')
                self.assertEqual(vm.prompt.until(prompt.PROMPT),
                                 line.encode() + b'\x07\r\n' + prompt.PROMPT)
                self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                                 b'2\r\n' + text(BANNER, listing(2, 0)) + prompt.PROMPT)

    def test_what_ends_a_line(self):
        vm = self.session()
        # CR LF is one Enter, LF alone is one; a line of blanks runs nothing.
        self.assertEqual(vm.prompt.line('1', b'\r\n'),
                         b'1\r\n' + text(BANNER, listing(1, 0)))
        self.assertEqual(vm.prompt.line('2', b'\n'),
                         b'2\r\n' + text(BANNER, listing(2, 0)))
        # So is LF CR, and the line after it is the next one typed.
        self.assertEqual(vm.prompt.line('4', b'\n\r'),
                         b'4\r\n' + text(BANNER, listing(4, 0)))
        self.assertEqual(vm.prompt.line('5'),
                         b'5\r\n' + text(BANNER, listing(5, 0)))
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

    def test_ctrl_c_in_a_burst_of_keys(self):
        # A Ctrl-C ends the run going when it comes and drops the keys typed
        # before it; the keys after it wait for the prompt.
        # The run would take days: only the Ctrl-C ends it.
        path = images.sparse(os.path.join(self.dir, 'huge'), 2 ** 33 * 512)
        vm = self.session([machine.Disk(path)])
        two = b'2\r\n' + text(BANNER, listing(2, 0)) + prompt.PROMPT
        endless = '-n FFFFFFFF 1 read'
        cases = [  # line that starts a run, keys typed during it, what follows
            (endless, b'\x032\r', b'^C\r\n' + prompt.PROMPT + two),
            (endless, b'3\r\x032\r', b'^C\r\n' + prompt.PROMPT + two),
            # The check before the first output of -h finds the Ctrl-C.
            ('', b'-h\r\x03', b'-h\r\n^C\r\n' + prompt.PROMPT),
        ]
        for line, keys, want in cases:
            with self.subTest(line=line, keys=keys):
                if line:
                    vm.prompt.type(line.encode() + b'\r')
                    vm.prompt.until(BANNER.encode() + b'\r\n')
                vm.prompt.type(keys)
                self.assertEqual(vm.prompt.until(want[-200:]), want)


class TypeAhead(BootTest):
    """Keys typed during a run wait for the prompt, by whole lines."""

    KEPT = 1023         # keys, as the manual says

    def expect_runs(self, vm, lines, paths):
        """The echo and the output of each line in turn, up to the prompt
        after the last one."""
        want = b''.join(line.encode() + b'\r\n'
                        + prompt.host(ZEK_HOST, line.split(), paths)
                        + prompt.PROMPT for line in lines)
        got = vm.prompt.until(want[-300:], timeout=60)
        self.assertEqual(got, want)

    def setUp(self):
        super().setUp()
        self.paths = {1: self.image(9000, seed=1), 2: self.image(1000, seed=2)}
        self.vm = self.session([machine.Disk(self.paths[d]) for d in (1, 2)])

    def test_lines_pasted_in_one_write_run_in_turn(self):
        lines = ['-v -n 40 1 read', '-v -b 10 -n 2 2 read',
                 '-v -b 20 -n 2 2 read', '-v -b 30 -n 2 2 read',
                 '-v -b 40 -n 2 2 read']
        self.vm.prompt.type(''.join(x + '\r' for x in lines).encode())
        self.expect_runs(self.vm, lines, self.paths)

    def test_lines_typed_during_a_run(self):
        self.vm.prompt.type(b'-n 800 1 read\r')
        self.vm.prompt.until(BANNER.encode() + b'\r\n')
        lines = ['2', '-v -b 3 2 read', '1']
        self.vm.prompt.type(''.join(x + '\r' for x in lines).encode())
        self.assertEqual(self.vm.prompt.until(prompt.PROMPT), prompt.PROMPT)
        self.expect_runs(self.vm, lines, self.paths)

    def test_what_does_not_fit_is_dropped_by_whole_lines(self):
        # Lines of 23 keys with their CR: 44 take 1012 of the 1023 places.
        # The prompt shows what was kept of a line that does not fit, then a
        # bell, and runs nothing of it or of the lines after it.
        lines = [f'-v -b {n:04X} -n 1 2 read' for n in range(44)]
        cases = [  # the 45th line, whether it fits
            ('-v 2  read', True),     # 1023 keys
            ('-v 2   read', False),   # 1024: its CR does not fit
        ]
        for last, fits in cases:
            with self.subTest(last=last):
                # Long enough for the keys to come in well before its end.
                self.vm.prompt.type(b'-n 2000 1 read\r')
                self.vm.prompt.until(BANNER.encode() + b'\r\n')
                typed = lines + [last] + ['-v -b 77 2 read', '1', '2']
                data = ''.join(x + '\r' for x in typed).encode()
                self.assertEqual(sum(len(x) + 1 for x in typed[:45]),
                                 self.KEPT + (not fits))
                self.vm.prompt.type(data)
                self.assertEqual(self.vm.prompt.until(prompt.PROMPT),
                                 prompt.PROMPT)
                self.expect_runs(self.vm, typed[:45 if fits else 44], self.paths)
                kept = b'' if fits else last.encode()
                self.assertEqual(self.vm.prompt.until(prompt.PROMPT),
                                 kept + b'\x07\r\n' + prompt.PROMPT)
                # Typed after the bell, a line runs again.
                self.assertEqual(self.vm.prompt.run('2'),
                                 prompt.host(ZEK_HOST, ['2'], self.paths))


    def test_a_line_too_long_typed_ahead_is_dropped(self):
        # Cut at 126 characters it would be another command: the prompt
        # shows what it kept of it, one bell, and runs nothing of it.
        self.vm.prompt.type(b'-n 800 1 read\r')
        self.vm.prompt.until(BANNER.encode() + b'\r\n')
        long = '-v -b ' + '0' * 120 + '10 -n 3 1 read'
        self.vm.prompt.type(long.encode() + b'\r2\r')
        self.assertEqual(self.vm.prompt.until(prompt.PROMPT), prompt.PROMPT)
        self.assertEqual(self.vm.prompt.until(prompt.PROMPT),
                         long[:126].encode() + b'\x07\r\n' + prompt.PROMPT)
        self.expect_runs(self.vm, ['2'], self.paths)


class Pause(BootTest):
    """Ctrl-S (XOFF) holds a run's output until the next key."""

    def test_held_until_the_next_key(self):
        path = self.image(3000)
        vm = self.session([machine.Disk(path)])
        line = '-v -n 400 1 read'
        out = prompt.host(ZEK_HOST, line.split(), {1: path})
        two = b'2\r\n' + text(BANNER, listing(2, 0)) + prompt.PROMPT
        cases = [  # how it is held, how it goes on, what follows the run
            (lambda: vm.prompt.type(b'\x13'), lambda: vm.prompt.type(b'\x11'), b''),
            (lambda: vm.prompt.type(b'\x13'), lambda: vm.prompt.type(b'2\r'), two),
            (lambda: vm.key('ctrl-s'), lambda: vm.key('ctrl-q'), b''),
        ]
        for n, (hold, resume, after) in enumerate(cases):
            with self.subTest(case=n):
                vm.prompt.type(line.encode() + b'\r')
                got = vm.prompt.until(b'\r\n00000001:')
                hold()
                got += vm.prompt.pending + self.quiet(vm)
                vm.prompt.pending = b''
                self.assertLess(len(got), len(out) // 2)
                resume()
                want = line.encode() + b'\r\n' + out + prompt.PROMPT + after
                got += vm.prompt.until(want[-200:])
                self.assertEqual(got, want)

    def test_ctrl_c_ends_a_held_run(self):
        path = self.image(3000)
        vm = self.session([machine.Disk(path)])
        vm.prompt.type(b'-v -n 400 1 read\r')
        vm.prompt.until(b'\r\n00000001:')
        vm.prompt.type(b'\x13')
        self.quiet(vm)
        vm.prompt.pending = b''
        vm.prompt.type(b'\x03')
        self.assertEqual(vm.prompt.until(prompt.PROMPT), b'^C\r\n' + prompt.PROMPT)


class SerialPort(BootTest):
    """COM1 as the program leaves it, and a machine without one."""

    def test_settings(self):
        vm = self.session()
        vm.command('stop')
        registers = [  # register, bits looked at, value
            (3, 0xFF, 0x03),    # 8 data bits, no parity, 1 stop bit
            (1, 0xFF, 0x00),    # no interrupts
            (2, 0xC0, 0xC0),    # FIFOs on
            (4, 0x03, 0x03),    # DTR and RTS
        ]
        got = [(r, vm.port(0x3F8 + r) & mask) for r, mask, _ in registers]
        # The divisor latch, for 9600 baud of 115200.
        vm.port(0x3FB, 0x83)
        divisor = vm.port(0x3F8) | vm.port(0x3F9) << 8
        vm.port(0x3FB, 0x03)
        vm.command('cont')
        self.assertEqual(got, [(r, value) for r, _, value in registers])
        self.assertEqual(divisor, 12)
        self.assertEqual(vm.prompt.run('1'), text(BANNER, listing(1, 0)))

    def test_without_a_serial_port(self):
        vm = bootvm.Session(BOOT, [machine.Disk(self.image(960))], serial=False)
        self.addCleanup(vm.close)
        self.screen_shows(vm, start_rows(vm) + ['ZEK>'])
        for key in ('minus', 'v', 'spc', 'x', 'backspace', '1', 'ret'):
            vm.key(key)
        self.screen_shows(vm, start_rows(vm) + ['ZEK> -v 1', BANNER,
                                            listing(1, 960), 'ZEK>'])

    def test_a_break_drops_the_line(self):
        # The port reports the break in its line status: the line typed so
        # far goes with a bell, and what is typed of it after the break too.
        path = self.image(960)
        vm = self.session([machine.Disk(path)])
        vm.prompt.type(b'-v 1')
        vm.prompt.until(b'-v 1')
        vm.command('chardev-send-break serial0')
        self.assertEqual(vm.prompt.until(prompt.PROMPT), b'\x07\r\n' + prompt.PROMPT)
        vm.prompt.type(b' read\r')
        self.assertEqual(vm.prompt.run('1'), prompt.host(ZEK_HOST, ['1'], {1: path}))

    def test_a_peer_that_stops_reading_holds_nothing_up(self):
        # COM1's output fills a pipe of 4 KiB that nobody reads; the run
        # goes on at the screen's speed, and once the pipe is read again the
        # port gets what is written from then on. Read only 20 ms after the
        # pipe is full each time, the port is busy now and then but never
        # for long: it is waited for again, and nothing is lost.
        path = self.image(3000)
        vm = self.session([machine.Disk(path)])
        fd = vm.proc.stdout.fileno()
        fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)
        vm.prompt.type(b'-v -n 400 1 read\r')
        last = dump(0x3FF, at(read(path), 0x3FF))
        self.screen_shows(vm, [last, 'ZEK>'], timeout=60)
        self.quiet(vm)
        # What the terminal missed is gone: it gets a fresh row and the
        # prompt again before the echo of the next line.
        vm.prompt.type(b'1\r')
        want = b'\r\n' + prompt.PROMPT + b'1\r\n' + text(BANNER, listing(1, 3000)) + prompt.PROMPT
        got = vm.prompt.until(want[2:])
        self.assertTrue(got.endswith(want), got[-300:])
        fast = vm.prompt.read_some

        def slowly(timeout):
            end = time.monotonic() + timeout
            while waiting(fd) < 4096 and time.monotonic() < end:
                time.sleep(0.005)
            time.sleep(0.02)
            ready, _, _ = select.select([fd], [], [], 0)
            return os.read(fd, 4096) if ready else b''
        vm.prompt.read_some = slowly
        line = '-v -n 200 1 read'
        self.assertEqual(vm.prompt.run(line), prompt.host(ZEK_HOST, line.split(), {1: path}))
        vm.prompt.read_some = fast


def waiting(fd):
    """How many bytes a pipe holds."""
    return struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, bytes(4)))[0]


class Loader(BootTest):
    """The boot sector loads the program behind it."""

    def test_program_longer_than_a_cylinder(self):
        image = read(PADDED)
        reserved = struct.unpack_from('<H', image, 0x0E)[0]
        self.assertGreater(reserved, 2 * 18)
        # A parameter block written for another floppy, 9 sectors a track
        # and 1 head: the loader goes by the 18 and 2 that the BIOS gives.
        other = os.path.join(self.dir, 'other.img')
        with open(other, 'wb') as f:
            f.write(image[:0x18] + struct.pack('<HH', 9, 1) + image[0x1C:])
        for boot, path in (('floppy', PADDED), ('disk', PADDED), ('floppy', other)):
            with self.subTest(boot=boot, image=path):
                vm = self.session(boot=boot, image=path)
                self.assertEqual(vm.prompt.run('-v 2 read'),
                                 prompt.host(ZEK_HOST, ['-v', '2', 'read'], {}))
                vm.close()

    def test_read_error_on_the_program(self):
        # The first read of the program's first sector fails: it is read
        # again. When every read fails, the boot sector says so and stops.
        error = machine.Disk(None, read_errors=(1,), once=True)
        vm = bootvm.Session(BOOT, boot='disk', boot_errors=error)
        self.addCleanup(vm.close)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x80, vm.drives()))
        vm.close()
        vm = bootvm.Session(BOOT, boot='disk',
                            boot_errors=machine.Disk(None, read_errors=(1,)))
        self.addCleanup(vm.close)
        self.screen_shows(vm, ['ZEK cannot read the rest of its boot disk.'])
        self.assertEqual(vm.prompt.seen, b'')

    def test_started_from_the_eighth_disk(self):
        # Unit 87h, started by a disk of the test's own with memory left
        # FFh, whose INT 13h hook fails every CHS read of the unit and every
        # extended read that does not follow a reset: the loader reads a
        # hard disk by the extensions and resets it before each try again,
        # and the prompt starts from cleared state. Drive 8 is the boot disk.
        # The hook's 41h without extended access on unit 80h and its 48h
        # that fails without the carry on 81h take both off the drive lines.
        paths = {n: self.image(100, seed=n) for n in range(2, 8)}
        vm = bootvm.Session(BOOT, [machine.Disk(paths[n]) for n in sorted(paths)],
                            chain=0x87)
        self.addCleanup(vm.close)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x87, vm.drives()))
        self.assertEqual(vm.prompt.run('8'), prompt.host(ZEK_HOST, ['8'], {8: BOOT}))


class FakedMachine(BootTest):
    """The boot program on machines that SeaBIOS is not, faked by a boot
    disk of the test's own (asm/fake.asm) that starts the image at 81h."""

    NO_EXTENSIONS, I8086, I286, STACK_IN_THE_WAY, NO_GEOMETRY, NO_TICKS, SLOW_PORT = 1, 2, 4, 8, 16, 32, 64

    def booted(self, what, kib=0):
        vm = bootvm.Session(BOOT, fake=(what, kib))
        self.addCleanup(vm.close)
        return vm

    def test_without_extended_access_it_reads_by_cylinders(self):
        # 41h answers but without extended access, and 42h fails: the
        # loader reads the program by cylinder, head and sector. The unit
        # is then no drive of ZEK's (it needs extended access).
        vm = self.booted(self.NO_EXTENSIONS)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()[:1]))

    def test_without_geometry_it_reads_by_the_parameter_block(self):
        # An 08h that gives no sectors per track (CX 0) with the carry
        # clear leaves the parameter block's geometry: a division by it
        # would stop the loader.
        vm = self.booted(self.NO_EXTENSIONS | self.NO_GEOMETRY)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()[:1]))

    def test_a_peer_that_stops_reading_where_the_timer_stands_still(self):
        # Without ticks, the count of polls alone gives the port up: the run
        # goes on at the screen, whose last line shows.
        vm = self.booted(self.NO_TICKS)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()))
        fcntl.fcntl(vm.proc.stdout.fileno(), F_SETPIPE_SZ, 4096)
        vm.prompt.type(b'-v -n 100 2 read\r')
        last = dump(0xFF, at(read(vm.disks[1].path), 0xFF))
        self.screen_shows(vm, [last, 'ZEK>'], timeout=60)

    def test_a_slow_port_left_by_the_bios_is_set_to_9600(self):
        # COM1 left at 300 baud: both bytes of the divisor are written.
        vm = self.booted(self.SLOW_PORT)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()))
        vm.command('stop')
        vm.port(0x3FB, 0x83)
        divisor = vm.port(0x3F8) | vm.port(0x3F9) << 8
        vm.port(0x3FB, 0x03)
        vm.command('cont')
        self.assertEqual(divisor, 12)

    def test_before_a_386_it_says_so_and_stops(self):
        # On an 8086 (the top bits of the flags always set) and a 286 (always
        # clear) the program shows its one line on the screen, nothing on
        # the serial line, and stops.
        for what in (self.I8086, self.I286):
            with self.subTest(what=what):
                vm = self.booted(what)
                self.screen_shows(vm, ['ZEK needs a 386 or later processor.'])
                self.assertEqual(vm.prompt.read_some(0.5), b'')
                vm.close()

    def test_a_stack_left_where_the_program_goes_is_moved(self):
        # The boot sector sets its own stack: one left by the BIOS inside
        # the place the program is read to would be overwritten by it.
        vm = self.booted(self.STACK_IN_THE_WAY)
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()))

    def test_least_memory_keeps_the_stack_inside_it(self):
        # With 94 KiB reported the stack starts at its end: one that starts
        # above would overwrite what lies there (here the disk's INT 13h
        # hook, whose vector is its last bytes), and nothing would run.
        for kib in (64, 94):
            with self.subTest(kib=kib):
                vm = self.booted(0, kib)
                self.assertEqual(vm.prompt.start(), prompt.start_text(0x81, vm.drives()))
                self.assertEqual(vm.prompt.run('-v 1 read'),
                                 prompt.host(ZEK_HOST, ['-v', '1', 'read'], {1: vm.disks[0].path}))
                vm.close()


class Keyboard(BootTest):
    """Keys from the keyboard, and the screen through the BIOS."""

    def test_a_stray_blank_or_break_holds_nothing(self):
        # A blank from the serial line, or a break there, leaves no line
        # that holds the keyboard's: its line runs at once.
        vm = self.session()
        cases = [  # what the serial side does, the echo before the keyboard's
            (lambda: vm.prompt.type(b' '), b' '),
            (lambda: vm.command('chardev-send-break serial0'), b'\x07\r\n' + prompt.PROMPT),
        ]
        for n, (stray, echo) in enumerate(cases):
            with self.subTest(case=n):
                stray()
                self.assertEqual(vm.prompt.until(echo), echo)
                for key in ('1', 'ret'):
                    vm.key(key)
                self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT, timeout=5),
                                 b'1\r\n' + text(BANNER, listing(1, 0)) + prompt.PROMPT)
        # A key held for the other side's open line rings a bell. (The CR
        # ends the line the break dropped, which it goes with.)
        vm.prompt.type(b'\r1')
        vm.prompt.until(b'1')
        vm.key('2')
        self.assertEqual(vm.prompt.until(b'\x07', timeout=5), b'\x07')
        vm.prompt.type(b'\r')
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                         b'\r\n' + text(BANNER, listing(1, 0)) + prompt.PROMPT)

    def test_typed_line_runs_and_the_screen_shows_it(self):
        vm = self.session([machine.Disk(self.image(960))])
        for key in ('1', 'spc', 'minus', 'v', 'ret'):
            vm.key(key)
        out = vm.prompt.until(b'\r\n' + prompt.PROMPT)
        self.assertEqual(out, b'1 -v\r\n' + text(BANNER, listing(1, 960))
                         + prompt.PROMPT)
        # The screen went through INT 10h: wait for the last line to show.
        self.screen_shows(vm, start_rows(vm) + ['ZEK> 1 -v', BANNER,
                                            listing(1, 960), 'ZEK>'])

    def test_a_line_takes_keys_from_one_side(self):
        # During a run, a line begun at the keyboard keeps the serial line's
        # keys waiting until it ends; they make the next line. The run lasts
        # well past the second the keys take (at the prompt held keys ring).
        path = self.image(9000)
        vm = self.session([machine.Disk(path)])
        vm.prompt.type(b'-n 8000 1 read\r')
        vm.prompt.until(BANNER.encode() + b'\r\n')
        for key in ('minus', 'v'):
            vm.key(key)
        time.sleep(0.5)
        vm.prompt.type(b'3\r')
        time.sleep(0.5)
        for key in ('spc', '1', 'ret'):
            vm.key(key)
        vm.prompt.until(prompt.PROMPT)
        want = b''.join(line.encode() + b'\r\n' + prompt.host(ZEK_HOST, line.split(), {1: path})
                        + prompt.PROMPT for line in ('-v 1', '3'))
        self.assertEqual(vm.prompt.until(want[-100:], timeout=60), want)


if __name__ == '__main__':
    unittest.main()
