"""Self-test of the test machine, with a small program of its own (probe.asm):
how the DOS stand-in starts a program and ends it, and what SeaBIOS really
answers to INT 13h functions 41h, 48h, 42h and 43h on each kind of disk
controller. The expected lines of the ZEK tests rest on these facts."""

import os
import re
import struct
import tempfile
import unittest

from zektest import images
from zektest import machine

VM = None
PROBE = None


def setUpModule():
    global VM, PROBE
    VM = machine.Machine()
    PROBE = machine.assemble('probe.asm', os.path.join(VM.dir, 'probe.com'))


def tearDownModule():
    VM.close()


def lines(run):
    return run.out.decode('latin-1').split('\r\n')


def answer(run, prefix):
    """The one output line that starts with prefix."""
    found = [line for line in lines(run) if line.startswith(prefix)]
    assert len(found) == 1, (prefix, run.describe())
    return found[0]


class StartAndEnd(unittest.TestCase):
    def test_program_starts_as_dos_starts_a_com_file(self):
        run = VM.run(PROBE, machine.tail('a', '"b c"'))
        self.assertEqual(lines(run)[:4], [
            'START SP=FFFE TOP=0000 SEG=ok',
            'TAIL 08 [ a "b c"] CR=0D',
            'PATH [A:\\ZEK.COM] COUNT=0001',
            'DOS 05.00'])
        self.assertEqual((run.end, run.status, run.unexpected), ('4C', 0, []))

    def test_empty_tail_path_and_version_are_settings(self):
        run = VM.run(PROBE, b'', version=(3, 30), path=b'C:\\BIN\\P.COM',
                     env=(b'A=1', b'COMSPEC=C:\\SHELL.COM'))
        self.assertEqual(lines(run)[1:4], [
            'TAIL 00 [] CR=0D', 'PATH [C:\\BIN\\P.COM] COUNT=0001',
            'DOS 03.1E'])

    def test_less_memory_puts_the_stack_lower(self):
        run = VM.run(PROBE, b'', top=0x8000)
        self.assertEqual(lines(run)[0], 'START SP=7FFE TOP=0000 SEG=ok')
        self.assertEqual(run.end, '4C')

    def test_longest_tail(self):
        text = b' ' + b'x' * 125
        run = VM.run(PROBE, text)
        self.assertEqual(lines(run)[1], 'TAIL 7E [' + text.decode() + '] CR=0D')

    def test_every_way_to_end_is_told_apart(self):
        cases = [  # tail, end, status
            (('E', '7'), '4C', 7),
            (('E', '80'), '4C', 0x80),
            (('E', '0'), '4C', 0),
            ((), '4C', 0),
            (('Q',), '20', None),
            (('T',), '20', None),     # RET to the zero word, INT 20h at PSP:0
        ]
        for args, end, status in cases:
            with self.subTest(args=args):
                run = VM.run(PROBE, machine.tail(*args))
                self.assertEqual((run.end, run.status, run.unexpected),
                                 (end, status, []), run.describe())

    def test_a_hang_is_caught_with_the_place(self):
        quick = machine.Machine(timeout=2)
        try:
            run = quick.run(b'\xFA\xEB\xFE')     # CLI, then JMP to itself
        finally:
            quick.close()
        self.assertTrue(run.end.startswith('timeout'), run.end)
        self.assertIn('EIP=00000101', run.end)
        self.assertRegex(run.end, r'CS =3000 ')

    def test_unserved_function_is_logged_and_fails(self):
        run = VM.run(PROBE, machine.tail('U'))
        self.assertEqual(answer(run, 'U '), 'U C=1 AX=0001')
        self.assertEqual(run.unexpected, ['X21 4400 0001'])
        self.assertEqual(run.end, '4C')

    def test_vectors_and_character_output(self):
        run = VM.run(PROBE, machine.tail('V', 'P'))
        self.assertEqual(answer(run, 'V '), 'V old=0000:0000 new=5678:1234')
        self.assertIn('NINE2', lines(run))
        self.assertEqual(run.unexpected, [])

    def test_dos_1_serves_only_what_dos_1_had(self):
        run = VM.run(PROBE, machine.tail('P', 'Q'), version=(1, 0))
        self.assertEqual(run.out, b'NINE2\r\n')   # every 40h refused
        self.assertTrue(run.unexpected)
        self.assertTrue(all(u.startswith('X21 40') for u in run.unexpected))
        self.assertEqual(run.end, '20')

    def test_ctrl_c_calls_int_23h_and_repeats_the_write(self):
        whole = VM.run(PROBE, machine.tail('P'))
        run = VM.run(PROBE, machine.tail('P'), break_at=2)
        self.assertEqual(run.breaks, 1)
        self.assertEqual(run.unexpected, ['X23'])   # the stand-in's own 23h
        self.assertEqual(run.out, whole.out)


class Disks(unittest.TestCase):
    """What SeaBIOS answers, per controller."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='probe-', dir=VM.dir)

    def image(self, name, size):
        return images.pattern(os.path.join(self.dir, name), size)

    def test_eight_units_in_controller_order_with_sizes(self):
        sizes = [960 * 512, 1000 * 512, 1234 * 512 + 100, 4096 * 512,
                 777 * 512, 2880 * 512, 100 * 512, 65 * 512 + 1]
        disks = [machine.Disk(self.image(f'd{n}', s))
                 for n, s in enumerate(sizes)]
        run = VM.run(PROBE, machine.tail('L'), disks)
        for n, size in enumerate(sizes):
            with self.subTest(unit=0x80 + n):
                line = answer(run, f'L {0x80 + n:02X} ')
                # QEMU rounds a partial last sector up to a whole one.
                sectors = -(-size // 512)
                self.assertRegex(line, r' 41 C=0 AH=.. BX=AA55 CX=...[13579BDF]'
                                       r' 48 C=0 AH=00 ')
                self.assertIn(f'SEC={sectors:016X} BPS=0200', line)

    def test_absent_units_fail_both_calls(self):
        run = VM.run(PROBE, machine.tail('L'))
        for unit in range(0x80, 0x88):
            self.assertRegex(answer(run, f'L {unit:02X} '),
                             r'41 C=1 AH=01 BX=55AA .* 48 C=1 AH=01 ')

    def test_sizes_beyond_32_bits(self):
        cases = [2 ** 32 - 1, 2 ** 32 + 16, 2 ** 28 + 3]
        disks = [machine.Disk(images.sparse(os.path.join(self.dir, f'h{n}'),
                                            s * 512), bus=bus)
                 for n, (s, bus) in enumerate(zip(cases,
                                                  ('ide', 'ahci', 'virtio')))]
        run = VM.run(PROBE, machine.tail('L'), disks)
        for n, sectors in enumerate(cases):
            self.assertIn(f'SEC={sectors:016X} BPS=0200',
                          answer(run, f'L {0x80 + n:02X} '))

    def test_what_48h_says_of_each_controller(self):
        # With a buffer of 66 bytes: the units in the order machine.py gives
        # them, the size, and the host bus and interface where SeaBIOS fills
        # the fields of extensions 3.0, as the boot image's drive lines take
        # them.
        buses = ['usb', 'nvme', 'virtio', 'ahci', 'ide']
        disks = [machine.Disk(self.image(f'x{n}', (500 + n) * 512), bus)
                 for n, bus in enumerate(buses)]
        run = VM.run(PROBE, machine.tail('X'), disks)
        got = []
        for n in range(len(disks)):
            line = answer(run, f'X {0x80 + n:02X} ')
            self.assertIn(' C=0 AH=00 ', line)
            params = bytes.fromhex(line.split()[-1])
            self.assertEqual(len(params), 66)
            got.append((struct.unpack_from('<Q', params, 16)[0], machine.bus_of(params)))
        self.assertEqual(got, machine.seabios_drives(disks))
        self.assertRegex(answer(run, f'X {0x80 + len(disks):02X} '), ' C=1 AH=01 ')

    def transfer(self, bus, commands, read_errors=(), write_errors=()):
        disk = machine.Disk(self.image('t', 960 * 512), bus, read_errors,
                            write_errors)
        run = VM.run(PROBE, machine.tail(*commands.split()), [disk])
        self.assertEqual((run.end, run.unexpected), ('4C', []), run.describe())
        found = [re.sub(r'^. 80 \S+ \S+ ', '', line) for line in lines(run)
                 if line[:2] in ('R ', 'W ')]
        return found, run

    def test_read_errors(self):
        # command, then per bus: carry, status and the count written back
        cases = [
            ('R 80 5 1', {'ide': 'C=1 AH=0C CNT=0000',
                          'ahci': 'C=1 AH=0C CNT=0000',
                          'virtio': 'C=1 AH=0C CNT=0000'}),
            # IDE moves sector by sector and counts the ones done
            ('R 80 4 3', {'ide': 'C=1 AH=0C CNT=0001',
                          'ahci': 'C=1 AH=0C CNT=0000',
                          'virtio': 'C=1 AH=0C CNT=0000'}),
        ]
        for command, expected in cases:
            for bus, answer_ in expected.items():
                with self.subTest(command=command, bus=bus):
                    found, _ = self.transfer(bus, command, read_errors=(5,))
                    self.assertEqual(found, [answer_])

    def test_write_errors(self):
        # The IDE count on a failed write is not the sectors done: one more,
        # or 0 when the last sector of the call failed.
        cases = [
            ('W 80 7 1 AA', 'C=1 AH=0C CNT=0000', 'C=1 AH=0C CNT=0000'),
            ('W 80 5 4 AA', 'C=1 AH=0C CNT=0003', 'C=1 AH=0C CNT=0000'),
            ('W 80 6 2 AA', 'C=1 AH=0C CNT=0000', 'C=1 AH=0C CNT=0000'),
        ]
        for command, ide, others in cases:
            for bus in ('ide', 'ahci', 'virtio'):
                with self.subTest(command=command, bus=bus):
                    found, _ = self.transfer(bus, command, write_errors=(7,))
                    self.assertEqual(found, [ide if bus == 'ide' else others])

    def test_start_at_or_beyond_the_end_leaves_the_count(self):
        for bus in ('ide', 'ahci', 'virtio'):
            with self.subTest(bus=bus):
                found, run = self.transfer(
                    bus, 'R 80 3C0 1 R 80 FFFFFFFF 5 W 80 3C0 2 AA')
                self.assertEqual(found, ['C=1 AH=01 CNT=0001',
                                         'C=1 AH=01 CNT=0005',
                                         'C=1 AH=01 CNT=0002'])
                self.assertEqual(run.io, [])   # refused before the device

    def test_running_over_the_end_is_a_device_error(self):
        expected = {'ide': 'C=1 AH=0C CNT=0002', 'ahci': 'C=1 AH=0C CNT=0000',
                    'virtio': 'C=1 AH=0C CNT=0000'}
        for bus, answer_ in expected.items():
            with self.subTest(bus=bus):
                found, _ = self.transfer(bus, 'R 80 3BE 4')
                self.assertEqual(found, [answer_])

    def test_reads_and_writes_reach_the_image(self):
        for bus in ('ide', 'ahci', 'virtio'):
            with self.subTest(bus=bus):
                found, run = self.transfer(bus, 'W 80 3BF 1 5A R 80 3BE 2')
                self.assertEqual(found, ['C=0 AH=00 CNT=0001',
                                         'C=0 AH=00 CNT=0002'])
                self.assertEqual(answer(run, 'D ').split()[1:3],
                                 ['BE030000', '5A5A5A5A'])
                with open(os.path.join(self.dir, 't'), 'rb') as f:
                    f.seek(0x3BF * 512)
                    self.assertEqual(f.read(), b'\x5A' * 512)


if __name__ == '__main__':
    unittest.main()
