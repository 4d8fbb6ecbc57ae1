"""The boot image on UEFI: OVMF under QEMU boots it from a USB stick to
BOOTX64.EFI, whose prompt is driven over the serial line (the firmware's
console) and compared with build/zek on copies of the same images.

    ZEK_BOOT=build/ZEKBOOT.IMG ZEK_HOST=build/zek python3 -m unittest test_boot
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from zektest import uefivm
from zektest.uefivm import Disk, sections

from zektest import images
from zektest import prompt
from zektest.text import BANNER, lines

ZEK_BOOT = os.environ['ZEK_BOOT']
ZEK_HOST = os.environ['ZEK_HOST']
ZEK_TXT = os.environ['ZEK_TXT']
START = b'ZEK boot disk: ZEK on UEFI, without DOS.\r\n'
FLUSH_FAILED = b'zek: drive 2: flush failed, status 12\r\n'
FULL = b'-n 1 1 sign' + b' ' * 108 + b'-b 1234'  # a line of 126 characters
# Seconds for the firmware to see a USB disk come or go: its hubs are polled.
SETTLE = 3


class Program(unittest.TestCase):

    def setUp(self):
        uefivm.only_marked(self)

    def test_every_text_is_in_the_manual(self):
        # The strings of printable characters, each between two NULs, in the
        # read-only data of each processor's boot program as the floppy
        # holds it; blanks at their ends and line breaks do not count.
        with open(ZEK_TXT, 'rb') as f:
            manual = ' '.join(f.read().decode('ascii').split())
        for machine in uefivm.MACHINES.values():
            with self.subTest(program=machine.boot_file):
                program = subprocess.run(['mtype', '-i', ZEK_BOOT,
                                          '::EFI/BOOT/' + machine.boot_file],
                                         check=True, capture_output=True).stdout
                runs = re.findall(rb'(?<=\0)[\x20-\x7e\r\n]{4,}(?=\0)',
                                  sections(program)['.rdata'])
                texts = [' '.join(r.decode().split()) for r in runs]
                self.assertIn('Started from a disk that is none of ZEK\'s drives.', texts)
                self.assertGreater(len(texts), 20)
                self.assertEqual([t for t in texts if t not in manual], [])


class BootTest(unittest.TestCase):

    def setUp(self):
        uefivm.only_marked(self)
        self.dir = tempfile.mkdtemp(prefix='zek-uefi-boot-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def boot(self, table, bus='usb', fast=False, extra=()):
        """table: (bus, sectors, seed, Disk options) of the data disks, on
        PCI slots from 4 on (0 sectors: a CD-ROM drive without a disc, which
        is no drive); the stick (a disk on bus) comes after them. Gives the
        machine at its first prompt, its start text, and build/zek's images
        (the stick's as the drive after the last). extra: more options of QEMU."""
        disks, host = [], {}
        for n, (kind, sectors, seed, options) in enumerate(table, 1):
            if sectors == 0:
                disks.append(Disk(None, 'cd'))
                continue
            efi = images.pattern(os.path.join(self.dir, f'efi{n}'), sectors * 512, seed)
            disks.append(Disk(efi, kind, **options))
            host[len(host) + 1] = images.pattern(os.path.join(self.dir, f'host{n}'),
                                                 sectors * 512, seed)
        stick = os.path.join(self.dir, 'stick')
        shutil.copyfile(ZEK_BOOT, stick)
        host[len(host) + 1] = stick
        vm = uefivm.Boot(ZEK_BOOT, disks, bus=bus, fast=fast, extra=extra)
        self.addCleanup(vm.close)
        got = vm.prompt.start()
        self.assertIn(START, got)
        return vm, got[got.index(START):], disks, host

    def run_line(self, vm, line, host, args=None):
        """The line's run at the prompt against build/zek's with args (the
        words of line when not given)."""
        with self.subTest(line=line):
            self.assertEqual(vm.prompt.run(line),
                             prompt.host(ZEK_HOST, args or line.split(), host))

    def run_anew(self, vm, line, host, paths, started):
        """The line's run when the drives have changed since the last: the
        drive lines (paths, regular expressions, one a drive) and the one
        started from come first, then the run as build/zek's."""
        got = vm.prompt.run(line)
        again = b''.join(b'Drive %d: ' % n + p + rb'\r\n' for n, p in enumerate(paths, 1))
        again += re.escape(b'Started from drive %d.\r\nWriting to drive %d overwrites this '
                           b'boot disk.\r\n' % (started, started))
        self.assertRegex(got, b'^' + again)
        with self.subTest(line=line):
            self.assertEqual(re.sub(b'^' + again, b'', got),
                             prompt.host(ZEK_HOST, line.split(), host))


class Prompt(BootTest):

    @uefivm.on('ia32', 'aa64')
    def test_start_text_and_runs(self):
        vm, start, disks, host = self.boot([('virtio', 3000, 1, {}),
                                            ('nvme', 800, 2, {})])
        # A line per drive with its device path (cut at its start to leave
        # room in the row), its size, and which one the machine started from.
        want = (re.escape(START)
                + rb'Drive 1: PciRoot\(0x0\)/Pci\(0x4,0x0\), 3000 sectors, 1\.4 MiB\r\n'
                + rb'Drive 2: \.\.\..*\(0x5,0x0\)/NVMe\(0x1,[0-9A-F-]+\), 800 sectors, 0\.3 MiB\r\n'
                + rb'Drive 3: PciRoot\(0x0\)/Pci\(0x6,0x0\)/USB\(0x0,0x0\), 2880 sectors, 1\.4 MiB\r\n'
                + re.escape(b'Started from drive 3.\r\nWriting to drive 3 overwrites this '
                            b'boot disk.\r\n' + prompt.HOW + prompt.PROMPT))
        self.assertRegex(start, want)
        self.assertLessEqual(max(len(x) for x in start.split(b'\r\n')), 79, start)
        table = [
            ('0', None), ('3', None), ('-?', None),
            ('ZEK -v -n 3 1 read', ['-v', '-n', '3', '1', 'read']),
            ('-v -b BB6 -n 3 1 read', None),   # the last sector and one past it
            ('-v -b 7 -n 2 3 read', None),
            ('-v -x 55AA -b 10 -n 4 2 write', None),
            ('-v -b E -n 8 2 read', None),
            ('-v -b 20 -n 30 1 sign', None),
            ('-v -b 1E -n 4 1 read', None),
            ('-b 5 -n 2 9 read', None),
        ]
        for line, args in table:
            self.run_line(vm, line, host, args)
        vm.close()
        for n in (1, 2):
            self.assertEqual(images.read(disks[n - 1].path), images.read(host[n]), n)


VIRTIO_4 = rb'PciRoot\(0x0\)/Pci\(0x4,0x0\)'
NVME_5 = rb'\.\.\..*\(0x5,0x0\)/NVMe\(0x1,[0-9A-F-]+\)'  # cut at its start


def sized(path, sectors):
    """A drive line's text after its number: the path (a regular
    expression), then the size of sectors of 512 bytes as the line gives
    it."""
    return path + re.escape(prompt.size_text(sectors).encode())


class Drives(BootTest):

    def test_fast_boot_finds_every_disk(self):
        # The stick alone in the boot order: the firmware connects it and
        # nothing else; the prompt connects the rest. The stick, found
        # first, is drive 1.
        vm, start, _, host = self.boot([('virtio', 3000, 1, {}), ('nvme', 800, 2, {}),
                                        ('ahci', 900, 3, {})], fast=True)
        paths = [sized(rb'PciRoot\(0x0\)/Pci\(0x7,0x0\)/USB\(0x0,0x0\)', 2880),
                 sized(VIRTIO_4, 3000), sized(NVME_5, 800),
                 sized(rb'PciRoot\(0x0\)/Pci\(0x6,0x0\)/Sata\(0x0,0xFFFF,0x0\)', 900)]
        lines = b''.join(b'Drive %d: ' % n + p + rb'\r\n' for n, p in enumerate(paths, 1))
        self.assertRegex(start, re.escape(START) + lines + re.escape(
            b'Started from drive 1.\r\nWriting to drive 1 overwrites this boot disk.\r\n'
            + prompt.HOW + prompt.PROMPT))
        drives = {1: host[4], 2: host[1], 3: host[2], 4: host[3]}
        for line in ('0', '-v -b BB6 -n 3 2 read', '-v -b 31F 3 read', '-v -n 2 4 read'):
            self.run_line(vm, line, drives)
        # A USB disk plugged in between two runs is the next drive, and the
        # drive lines come again before the run.
        hot = images.pattern(os.path.join(self.dir, 'hot'), 400 * 512, 4)
        drives[5] = images.pattern(os.path.join(self.dir, 'hothost'), 400 * 512, 4)
        vm.plug('hot', hot, 'usb3')
        time.sleep(SETTLE)
        paths.append(sized(rb'PciRoot\(0x0\)/Pci\(0x7,0x0\)/USB\(0x1,0x0\)', 400))
        self.run_anew(vm, '0', drives, paths, 1)
        self.run_line(vm, '-v -b 18E -n 3 5 read', drives)

    def test_disks_of_one_ide_channel_told_apart(self):
        # The firmware's short form of a path gives both Ata(0x0): the
        # lines name the channel and the place on it (the master's row is
        # one too long, and cut at its start).
        vm, start, _, host = self.boot([('ide', 300, 1, {}), ('ide', 200, 2, {})])
        ide = rb'\(0x4,0x0\)/Ata\(Primary,%s,0x0\)'
        paths = [sized(rb'\.\.\..*' + ide % b'Master', 300),
                 sized(rb'PciRoot\(0x0\)/Pci' + ide % b'Slave', 200)]
        self.assertRegex(start, re.escape(START) + b''.join(
            b'Drive %d: ' % n + p + rb'\r\n' for n, p in enumerate(paths, 1)))
        self.run_line(vm, '-v -b 12B -n 2 2 read', host)

    def test_drives_whose_paths_end_alike(self):
        # Two NVMe drives behind root ports differ in the port's slot alone,
        # far from their ends: each line keeps the path's start up to that
        # node, then "..." and the path's end in what is left of the row.
        vm, start, _, host = self.boot([('nvme', 300, 1, {'bridged': True}),
                                        ('nvme', 200, 2, {'bridged': True})])
        lines = re.findall(rb'Drive [12]: (.*)\r\n', start)
        for slot, sectors, line in zip((4, 5), (300, 200), lines):
            size = prompt.size_text(sectors).encode()
            head = b'PciRoot(0x0)/Pci(0x%d,0x0)/...' % slot
            with self.subTest(line=line):
                self.assertEqual(len(line), 70)
                self.assertTrue(line.startswith(head) and line.endswith(size), line)
                path = line[:-len(size)]
                self.assertTrue(b'/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)'
                                .endswith(path[len(head):]), line)
        self.run_line(vm, '-v -b 12B -n 2 1 read', host)
        self.run_line(vm, '-v -b C5 -n 2 2 read', host)

    def test_no_disk(self):
        # The stick, the one disk, taken away: the drive lines say so.
        vm, _, _, _ = self.boot([])
        vm.unplug('dev0')
        time.sleep(SETTLE)
        got = vm.prompt.run('0')
        again = (b'No hard disk found.\r\n'
                 b"Started from a disk that is none of ZEK's drives.\r\n")
        self.assertTrue(got.startswith(again), got)
        self.assertEqual(got[len(again):], prompt.host(ZEK_HOST, ['0'], {}))

    def test_started_from_a_disk(self):
        # A CD-ROM drive without a disc comes first, and is no drive.
        vm, start, _, host = self.boot([('cd', 0, 0, {})], bus='nvme')
        self.assertRegex(start, re.escape(START)
                         + rb'Drive 1: \.\.\..*\(0x5,0x0\)/NVMe\(0x1,[0-9A-F-]+\), 2880 sectors, 1\.4 MiB\r\n'
                         + re.escape(b'Started from drive 1.\r\nWriting to drive 1 overwrites '
                                     b'this boot disk.\r\n' + prompt.HOW + prompt.PROMPT))
        self.run_line(vm, '-v -b B3F -n 2 1 read', host)

    def test_each_run_finds_the_disks_as_they_are(self):
        vm, start, disks, host = self.boot([('virtio', 300, 1, {}), ('usb', 500, 2, {}),
                                            ('nvme', 200, 3, {'bridged': True})])
        usb = sized(rb'PciRoot\(0x0\)/Pci\(0x5,0x0\)/USB\(0x0,0x0\)', 500)
        self.assertRegex(start, b'Drive 2: ' + usb + rb'\r\n')
        # A path too long for its row keeps its end; the size follows it.
        drive3 = re.search(rb'Drive 3: (.*)\r\n', start).group(1)
        self.assertEqual(len(drive3), 70, start)
        self.assertRegex(drive3, rb'^\.\.\..*\(0x0,0x0\)/NVMe\(0x1,[0-9A-F-]+\), '
                         rb'200 sectors, 0\.0 MiB$')
        self.run_line(vm, '0', host)
        self.run_line(vm, '-v -n 3 2 read', host)
        # A USB disk taken out and put back into its port between two runs
        # comes back as the last drive: the drive lines come again, with
        # the numbers as they are now, and drive 2 shows the blocks of the
        # disk that is drive 2 now, not the ones of the last read ahead.
        vm.command('device_del dev1')
        time.sleep(SETTLE)
        vm.plug('back', disks[1].path, 'usb1', port=1)
        time.sleep(SETTLE)
        nvme = re.escape(drive3)
        stick = sized(rb'PciRoot\(0x0\)/Pci\(0x7,0x0\)/USB\(0x0,0x0\)', 2880)
        back = {1: host[1], 2: host[3], 3: host[4], 4: host[2]}
        self.run_anew(vm, '-v -b 2 2 read', back,
                      [sized(VIRTIO_4, 300), nvme, stick, usb], 3)
        self.run_line(vm, '-v -b 1F0 -n 3 4 read', back)
        self.run_line(vm, '0', back)
        # Taken away, it is no longer a drive: the lines come again.
        vm.command('device_del back')
        time.sleep(SETTLE)
        self.run_anew(vm, '0', {1: host[1], 2: host[3], 3: host[4]},
                      [sized(VIRTIO_4, 300), nvme, stick], 3)
        self.run_line(vm, '-v -n 2 1 read', host)

    def test_reads_stay_inside_their_range(self):
        # A USB disk with a bad sector at 100 (64h): the firmware's USB
        # stack times out every transfer of the boot after one fails, so
        # the first read, which ends just before it, must not reach it.
        vm, _, _, host = self.boot([('usb', 2048, 1, {'read_errors': (100,)})])
        for line in ('-v -b 62 -n 2 1 read', '-v -n 64 1 read', '-v -b 7FD -n 5 1 read'):
            self.run_line(vm, line, host)



class Screen(BootTest):
    """The firmware's screen shows the line as it will run: two boots, one
    where the lines are edited and one where they are typed as they run,
    end with the same pixels."""

    def test_the_screen_shows_the_line_that_runs(self):
        edited = [  # keys, and the line they leave
            # Backspace at the start of a row goes back to the end of the
            # row above (the line wraps at 100 columns here).
            (b'-v' + b' ' * 93 + b'-n 3 ' + b'\x08' * 10 + b'2 read\r',
             b'-v' + b' ' * 88 + b'2 read\r'),
            # Rubouts at the end of a full line take its own characters.
            (FULL[:-2] + b'56\x08\x08\r', FULL[:-2] + b'\r'),
            # Escape at the keyboard (a list: keys there) is dropped alone.
            (['1', 'esc', '2', 'ret'], b'12\r'),
            # An escape sequence leaves nothing on the screen.
            (b'1 rea\x1b[Dd', b'1 read'),
        ]
        screens = []
        for side in (0, 1):
            vm = uefivm.Boot(ZEK_BOOT, [Disk(images.pattern(
                os.path.join(self.dir, f'disk{side}'), 300 * 512, 1))], screen=True)
            vm.prompt.start()
            for keys in edited:
                vm.press(keys[side])
                if keys[side][-1] in ('ret', ord('\r')):
                    vm.prompt.until(b'\r\n' + prompt.PROMPT)
            vm.prompt.until(b'1 read')
            time.sleep(0.5)
            screens.append(vm.screen())
            vm.close()
        self.assertEqual(screens[0][0], screens[1][0])
        self.assertTrue(screens[0] == screens[1], 'the screens differ')

    def test_terminals_of_any_width(self):
        # The serial terminal's answer to ESC [ 6 n at the far right of a
        # row tells its width, and rubouts across rows are made for it; one
        # that does not answer is taken as 80 columns wide. The answer is
        # no key.
        disk = images.pattern(os.path.join(self.dir, 'disk'), 300 * 512, 1)
        letters = 'abcdefghij' * 10
        # Each row's rubouts cross the start of a row of its width alone.
        for columns, answers, typed, rubouts in ((40, True, 40, 10), (132, True, 98, 30),
                                                 (80, False, 98, 30)):
            keys = '1 ' + letters[:typed] + '\b' * rubouts + 'Z'
            line = '1 ' + letters[:typed - rubouts] + 'Z'
            out = prompt.host(ZEK_HOST, line.split(), {1: disk})
            with self.subTest(columns=columns, answers=answers):
                vm = uefivm.Boot(ZEK_BOOT, [Disk(disk)])
                if answers:
                    vm.prompt.answer = b'\x1b[7;%dR' % columns
                self.assertIn(b'\r\x1b[999C\x1b[6n\r', vm.prompt.start())
                got = vm.prompt.line(keys)
                vm.close()
                self.assertTrue(got.endswith(out), got)
                terminal = prompt.Terminal(columns)
                terminal.feed(prompt.PROMPT + got)
                self.assertEqual(terminal.rows(),
                                 prompt.terminal_rows(line.encode(), out, columns))


class Keys(BootTest):
    """What the firmware's console hands over: escape sequences it knows and
    ones it does not, rubouts, lines typed ahead of the prompt."""

    def test_keys_and_type_ahead(self):
        vm, _, _, host = self.boot([('virtio', 900, 1, {})])
        rubbed = b'2 rx\x08 \x08ead'  # a serial terminal's way to rub out
        cases = [  # keys, their echo, the line that runs
            (b'1 reaX\x1b[Dd', b'1 reaXd', '1 reaXd'),  # Left
            (b'\x1b[A1', b'1', '1'),                      # Up
            (b'\x1bOP1', b'1', '1'),                      # F1, which the firmware passes on
            (b'2 rx\x7fead', rubbed, '2 read'),           # DEL
            (b'2 rx\x08ead', rubbed, '2 read'),           # Backspace
            # A character beyond a full line drops it, with a bell that the
            # serial line gets on its port (the firmware's console has none,
            # and BEL would take a cell there): nothing runs, and the rest
            # goes to its end.
            (FULL + b'56\x08\x08', FULL + b'\x07', None),
            # At the keyboard Escape is a key by itself: the one after it
            # counts. Alt with a key types nothing, as on the BIOS.
            (['1', 'esc', '2'], b'12', '12'),
            (['1', 'alt-x', '2'], b'12', '12'),
            # LF CR is one line end: the line after it is the next one.
            (b'2\n', b'2', '2'),
            (b'1', b'1', '1'),
        ]
        for keys, echo, line in cases:
            with self.subTest(keys=keys):
                vm.press(keys + (['ret'] if isinstance(keys, list) else b'\r'))
                got = vm.prompt.until(b'\r\n' + prompt.PROMPT)[:-len(prompt.PROMPT)]
                out = prompt.host(ZEK_HOST, line.split(), host) if line else b''
                self.assertEqual(got, echo + b'\r\n' + out)
        # A serial terminal shows the line that runs, where rubouts cross
        # the start of a row.
        for keys, line in prompt.ACROSS_ROWS:
            with self.subTest(line=line.split()):
                out = prompt.host(ZEK_HOST, line.split(), host)
                got = vm.prompt.line(keys)
                self.assertTrue(got.endswith(out))
                terminal = prompt.Terminal()
                terminal.feed(prompt.PROMPT + got)
                self.assertEqual(terminal.rows(), prompt.terminal_rows(line.encode(), out))
        # Lines typed in one go, and during a run, wait for the prompt.
        burst = ['-v -n 40 1 read', '-v -b 10 -n 2 2 read', '1', '-v -b 30 -n 2 1 read']
        vm.prompt.type(b'-n 300 1 read\r' + ''.join(x + '\r' for x in burst).encode())
        vm.prompt.until(b'\r\n' + prompt.PROMPT)
        want = b''.join(x.encode() + b'\r\n' + prompt.host(ZEK_HOST, x.split(), host)
                        + prompt.PROMPT for x in burst)
        self.assertEqual(vm.prompt.until(want[-300:]), want)
        # A line begun at the keyboard during a run keeps the serial line's
        # keys waiting until it ends; they make the next line.
        vm.prompt.type(b'-n 300 1 read\r')
        vm.prompt.until(BANNER.encode() + b'\r\n')
        vm.press(['minus', 'v'])
        time.sleep(0.5)
        vm.press(b'3\r')
        time.sleep(0.5)
        vm.press(['spc', '1', 'ret'])
        vm.prompt.until(prompt.PROMPT)
        want = b''.join(x.encode() + b'\r\n' + prompt.host(ZEK_HOST, x.split(), host)
                        + prompt.PROMPT for x in ('-v 1', '3'))
        # Held once the run has ended, the serial line's keys ring bells.
        self.assertEqual(vm.prompt.until(want[-100:]).replace(b'\x07', b''), want)
        # A USB keyboard plugged in at the prompt types there too, once the
        # prompt has looked for devices again: QEMU's keys go to it now.
        vm.command('device_add usb-kbd,id=kbd,bus=usb1.0')
        time.sleep(SETTLE)
        vm.press(['1', 'ret'])
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT, timeout=20),
                         b'1\r\n' + prompt.host(ZEK_HOST, ['1'], host) + prompt.PROMPT)


class Watchdog(BootTest):
    """The firmware restarts the machine five minutes after it started a
    boot program, unless the program stops its watchdog. Under -icount the
    machine's clock goes by the instructions run, 256 ns each, so that its
    five minutes pass in seconds however loaded the host is."""

    def test_the_prompt_outlives_the_firmware_s_five_minutes(self):
        vm, _, _, host = self.boot([], extra=['-icount', 'shift=8'])
        start = vm.clock()
        seen, deadline = b'', time.monotonic() + 300
        while True:
            try:
                passed = vm.clock() - start
            except OSError:  # QEMU has ended, and its monitor with it
                passed = None
            self.assertTrue(passed is not None and vm.proc.poll() is None,
                            'the machine was restarted')
            if passed >= 330:
                break
            self.assertLess(time.monotonic(), deadline, "the machine's clock hardly goes")
            seen += vm.read_some(0.5)
        self.assertEqual(seen, b'', 'the machine printed while nobody typed')
        self.run_line(vm, '0', host)


class OutputOnTime(BootTest):
    """Dots reach the serial line within a tenth of a second of the sector
    they stand for, although the console is written a buffer at a time."""

    def test_no_dot_waits_long(self):
        # The disk takes 200 writes a second. Every 50 ms we count the
        # sectors signed whose dots have not come: never 0.3 s of writes.
        # The sectors are counted first, so that we, held back on a loaded
        # machine, see fewer behind, never more.
        vm, _, disks, host = self.boot([('virtio', 1000, 1, {'iops': 200})])
        path, sectors = disks[0].path, 600
        line = b'-v -n %X 1 sign' % sectors
        vm.prompt.type(line + b'\r')
        got, behind, deadline = b'', [], time.monotonic() + 120
        while not got.endswith(prompt.PROMPT) and time.monotonic() < deadline:
            time.sleep(0.05)
            signed = prompt.signed_run(images.read(path), sectors)
            got += vm.read_some(0)
            behind.append(signed - got.partition(lines(BANNER))[2].count(b'.'))
        self.assertEqual(got, line + b'\r\n' + prompt.host(ZEK_HOST, line.decode().split(), host)
                         + prompt.PROMPT)
        self.assertGreater(len(behind), 20)
        self.assertLess(max(behind), 60, 'sectors signed whose dots had not come')


class Break(BootTest):
    """Ctrl-C ends a run at once and Ctrl-S holds it; the disks are flushed
    at the end of every run, however it ends."""

    # ARM64's board has no keyboard but a USB one: IA32 alone.
    @uefivm.on('ia32')
    def test_ctrl_c_ctrl_s_and_the_flush(self):
        vm, _, disks, host = self.boot([('virtio', 6000, 1, {}),
                                        ('virtio', 400, 2, {'flush_fails': True})])
        path = disks[0].path
        before = images.read(path)
        dots = prompt.interrupted_sign(vm.prompt, lambda: vm.prompt.type(b'\x03'), 5000)
        self.assertIsNotNone(dots, vm.prompt.seen[-300:])
        self.assertLess(dots, 5000)
        after = images.read(path)
        done = prompt.signed_run(after, 5000)
        self.assertIn(done, (dots, dots + 1))
        self.assertEqual(after[done * 512:], before[done * 512:])
        # The same from the keyboard: a line typed there, and Ctrl-C.
        for key in ('2', 'spc', 'r', 'e', 'a', 'd', 'ret'):
            vm.command('sendkey ' + key)
        self.assertEqual(vm.prompt.until(b'\r\n' + prompt.PROMPT),
                         b'2 read\r\n' + lines(BANNER) + prompt.PROMPT)
        dots = prompt.interrupted_sign(vm.prompt, lambda: vm.command('sendkey ctrl-c'), 5000)
        self.assertIsNotNone(dots, vm.prompt.seen[-300:])
        # Without -v a sign prints nothing after its banner: Ctrl-C ends it
        # all the same, before the next sector.
        vm.prompt.type(b'-n 1770 1 sign\r')
        vm.prompt.until(lines(BANNER))
        vm.prompt.type(b'\x03')
        out = vm.prompt.until(b'\r\n' + prompt.PROMPT)
        self.assertTrue(out.endswith(b'^C\r\n' + prompt.PROMPT), out[-200:])
        self.assertLess(prompt.signed_run(images.read(path), 6000), 6000)
        # Ctrl-C at the keyboard during a long read typed over the serial
        # line: the line gets all that the run printed, then ^C and the
        # prompt.
        line = b'-v -n 1000 1 read'
        want = line + b'\r\n' + prompt.host(ZEK_HOST, line.decode().split(), {1: path})
        vm.prompt.type(line + b'\r')
        out = vm.prompt.until(b'00000010: ')
        vm.command('sendkey ctrl-c')
        out += vm.prompt.until(b'\r\n' + prompt.PROMPT)
        end = b'^C\r\n' + prompt.PROMPT
        self.assertTrue(out.endswith(end), out[-300:])
        cut = len(out) - len(end)
        self.assertLess(cut, len(want))
        self.assertEqual(out[:cut], want[:cut])
        # The same with a terminal that stops reading during the run, until
        # the firmware drops what it writes there: once it reads again it
        # gets a fresh line, the last lines whole, ^C and the prompt.
        line = b'-v -n 1770 1 read'
        want = prompt.host(ZEK_HOST, line.decode().split(), {1: path})
        vm.prompt.type(line + b'\r')
        vm.prompt.until(b'00000010: ')
        vm.pipe_size(4096)  # full in a few lines, however slow the machine
        vm.serial.reading.clear()
        time.sleep(1)
        vm.command('sendkey ctrl-c')
        time.sleep(0.5)
        vm.serial.reading.set()
        rows = vm.prompt.until(end)[:-len(end)].split(b'\r\n')
        vm.pipe_size(65536)
        self.assertIn(b'\n' + b'\r\n'.join(rows[-4:]), want, rows[-5:])
        self.assertEqual(vm.prompt.run('1'), prompt.host(ZEK_HOST, ['1'], {1: path}))
        # A run that wrote has its disk flushed at its end, a normal one or
        # by Ctrl-C; one that only read has nothing to flush.
        self.assertEqual(vm.prompt.run('-n 3 2 sign'), lines(BANNER) + FLUSH_FAILED)
        self.assertEqual(vm.prompt.run('-n 3 2 read'), lines(BANNER))
        vm.prompt.type(b'-v -n 300 2 sign\r')
        vm.prompt.until(b'....')
        vm.prompt.type(b'\x03')
        out = vm.prompt.until(b'\r\n' + prompt.PROMPT)
        self.assertTrue(out.endswith(b'^C\r\n' + FLUSH_FAILED + prompt.PROMPT), out[-200:])
        # Ctrl-S, and Pause at the keyboard, hold the output until the next
        # key; Ctrl-Q goes on. Drive 1 is as the runs above left it.
        args = ['-v', '-n', '1000', '1', 'read']
        want = prompt.host(ZEK_HOST, args, {1: path})
        for hold in (lambda: vm.prompt.type(b'\x13'), lambda: vm.command('sendkey pause')):
            vm.prompt.type(' '.join(args).encode() + b'\r')
            vm.prompt.until(b'00000010: ')
            hold()
            time.sleep(0.5)
            vm.prompt.pending += vm.prompt.read_some(0.5)  # on its way already
            self.assertEqual(vm.prompt.read_some(1.5), b'', 'output while held')
            vm.prompt.type(b'\x11')
            got = vm.prompt.until(b'\r\n' + prompt.PROMPT)
            self.assertTrue(got.endswith(want[-2000:] + prompt.PROMPT), got[-300:])


if __name__ == '__main__':
    unittest.main()
