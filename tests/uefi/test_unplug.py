"""Disks taken away from the boot form under OVMF: a USB disk or the stick
itself pulled out (QEMU's device_del) during a read and during a sign, a
removable stick's medium changed during a sign, and a write typed for drive
lines that are no longer true.

    ZEK_BOOT=build/ZEKBOOT.IMG ZEK_HOST=build/zek ZEK_TXT=build/doc/ZEK.TXT \
        python3 -m unittest test_unplug
"""

import os
import re
import sys
import time
import unittest

from test_boot import SETTLE, ZEK_HOST, BootTest, sized

from zektest import images
from zektest import prompt
from zektest.text import BANNER, lines


def gone(drive, action='Rd'):
    """The end of a run whose disk was taken away before its next call
    (a regular expression): the failed transfer with status 49, no medium,
    the core's line after it, and for a disk written to, its flush's failure."""
    what = {'Rd': b'Read', 'Wr': b'Write'}[action]
    flush = b'zek: drive %d: flush failed, status 49\r\n' % drive if action == 'Wr' else b''
    return (rb'BDrvs\.Do%s\.Err2: %d \d+/\d+ \d+ 1 49 0\r\n' % (action.encode(), drive)
            + rb'%s error for drive %d at sector [0-9A-F]{8}\r\n' % (what, drive)
            + re.escape(flush + prompt.PROMPT) + b'$')


class Unplug(BootTest):
    """A USB disk or the stick pulled out during a run: the firmware frees
    its Block I/O from a timer event, between any two instructions of the
    program. The run ends as a failed transfer ends, the prompt comes back,
    and the next run finds the drives as they are. A run held by Ctrl-S
    while the disk goes makes its next call only once the firmware has
    freed it."""

    def held(self, vm, line, seen, device='dev0', act=None):
        """Types line, holds the run once seen has come, takes the device
        away (or calls act) and lets the run go on; gives what it printed."""
        vm.prompt.type(line)
        vm.prompt.until(seen)
        vm.prompt.type(b'\x13')
        time.sleep(0.5)
        if act:
            act()
        else:
            vm.unplug(device)
        time.sleep(SETTLE)
        vm.prompt.type(b'\x11')
        return vm.prompt.until(b'\r\n' + prompt.PROMPT, timeout=120)

    def refused(self, vm, line, paths, started):
        """A line that writes, typed when the drives have changed since the
        drive lines: they come again, then the line that says it was not
        run, and the prompt."""
        got = vm.prompt.run(line)
        again = b''.join(b'Drive %d: ' % n + p + rb'\r\n' for n, p in enumerate(paths, 1))
        again += re.escape(b'Started from drive %d.\r\nWriting to drive %d overwrites this '
                           b'boot disk.\r\n' % (started, started)
                           + b'The drives have changed: the line was not run.\r\n')
        self.assertRegex(got, b'^' + again + b'$')

    def test_a_disk_taken_away_during_a_read_and_a_sign(self):
        vm, _, disks, host = self.boot([('usb', 2048, 1, {}), ('usb', 4096, 2, {})])
        stick = sized(rb'PciRoot\(0x0\)/Pci\(0x6,0x0\)/USB\(0x0,0x0\)', 2880)
        second = sized(rb'PciRoot\(0x0\)/Pci\(0x5,0x0\)/USB\(0x0,0x0\)', 4096)
        out = self.held(vm, b'-v -n 800 1 read\r', b'00000010: ')
        self.assertRegex(out, gone(1))
        time.sleep(SETTLE)
        # Drive 1 is another disk now: a sign typed for it does not run;
        # typed again, once the lines have shown it, it does.
        before = images.read(disks[1].path)
        self.refused(vm, '-b 10 -n 3 1 sign', [second, stick], 2)
        self.assertEqual(images.read(disks[1].path), before)
        self.run_line(vm, '-b 10 -n 3 1 sign', {1: host[2], 2: host[3]})
        # Pulled out during a sign: every dot a sector written, nothing
        # written after them.
        out = self.held(vm, b'-v -n 1000 1 sign\r', lines(BANNER) + b'....', 'dev1')
        dots = b'....' + out.partition(b'B')[0]
        self.assertEqual(dots, b'.' * len(dots))
        self.assertRegex(out, b'^\\.*' + gone(1, 'Wr'))
        data = images.read(disks[1].path)
        self.assertEqual(prompt.signed_run(data, 4096), len(dots))
        self.assertEqual(data[len(dots) * 512:], images.read(host[2])[len(dots) * 512:])
        time.sleep(SETTLE)
        self.refused(vm, '-x 5 1 W', [stick], 1)
        self.run_line(vm, '0', {1: host[3]})

    def test_the_stick_taken_away_during_a_read(self):
        # Once the stick has gone, no drive is the one started from: a drive
        # without the path of the stick is not named as the boot disk.
        vm, _, _, host = self.boot([('usb', 300, 1, {})])
        out = self.held(vm, b'-v -n B40 2 read\r', b'00000010: ', 'dev1')
        self.assertRegex(out, gone(2))
        time.sleep(SETTLE)
        got = vm.prompt.run('0')
        again = b'Drive 1: ' + sized(rb'PciRoot\(0x0\)/Pci\(0x4,0x0\)/USB\(0x0,0x0\)', 300) + rb'\r\n'
        again += re.escape(b"Started from a disk that is none of ZEK's drives.\r\n")
        self.assertRegex(got, b'^' + again)
        self.assertEqual(re.sub(b'^' + again, b'', got), prompt.host(ZEK_HOST, ['0'], {1: host[1]}))
        self.run_line(vm, '-v -n 2 1 read', host)

    def test_a_medium_changed_during_a_sign(self):
        # A removable USB stick whose medium is swapped for one of another
        # size (OVMF's USB driver notices no other change) while a sign is
        # held: the firmware fails the old medium's writes, and the run
        # says so with status 6; the new medium is not written.
        vm, _, disks, host = self.boot([('usb', 2048, 1, {'removable': True})])
        swapped = images.pattern(os.path.join(self.dir, 'swapped'), 1024 * 512, 5)
        before = images.read(swapped)
        out = self.held(vm, b'-v -n 800 1 sign\r', lines(BANNER) + b'....',
                        act=lambda: vm.change('d0', swapped))
        dots = b'....' + out.partition(b'B')[0]
        self.assertEqual(dots, b'.' * len(dots))
        self.assertRegex(out, rb'^\.*BDrvs\.DoWr\.Err2: 1 %d/2048 1 1 6 0\r\n' % len(dots)
                         + re.escape(b'Write error for drive 1 at sector %08X\r\n' % len(dots)
                                     + prompt.PROMPT) + b'$')
        self.assertEqual(images.read(swapped), before)
        self.assertEqual(prompt.signed_run(images.read(disks[0].path), 2048), len(dots))
        # The next run takes the drive with its new medium: the drive
        # lines come again.
        got = vm.prompt.run('0')
        self.assertRegex(got, rb'^(Drive \d: .*\r\n){2}Started from drive \d\.\r\n')
        self.assertIn(b'/USB(0x0,0x0), 1024 sectors, 0.5 MiB\r\n', got)


if __name__ == '__main__':
    unittest.main()
