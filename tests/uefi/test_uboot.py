"""The boot image on U-Boot's UEFI, a second implementation beside OVMF and
AAVMF, on its x86-64 and ARM64 builds (Debian's u-boot-qemu) as QEMU's
-bios: U-Boot starts from a disk with partitions only, so its own prompt
loads the boot program of the floppy on virtio disk 0 and starts it. Then
the start text, and runs compared with build/zek on copies of the images.
That firmware runs its timers only inside some of its calls and leaves
SSE off on x86-64.

    ZEK_BOOT=build/ZEKBOOT.IMG ZEK_HOST=build/zek python3 -m unittest test_uboot
"""

import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from zektest import uefivm
from zektest.uefivm import Disk

from zektest import images
from zektest import prompt

ZEK_BOOT = os.environ['ZEK_BOOT']
ZEK_HOST = os.environ['ZEK_HOST']
START = b'ZEK boot disk: ZEK on UEFI, without DOS.\r\n'
UBOOT_PROMPT = b'=> '

# QEMU, its board, U-Boot's build for it, and the boot program it starts.
BOARDS = {
    'x64': ('qemu-system-x86_64', ['-machine', 'q35'],
            '/usr/lib/u-boot/qemu-x86_64/u-boot.rom', 'BOOTX64.EFI'),
    'aa64': ('qemu-system-aarch64', ['-machine', 'virt', '-cpu', 'cortex-a57'],
             '/usr/lib/u-boot/qemu_arm64/u-boot.bin', 'BOOTAA64.EFI'),
}


class Lines:
    """The serial line with U-Boot's console's CR before each LF taken off
    again (it writes CR LF as CR CR LF, which a terminal shows alike)."""

    def __init__(self, serial):
        self.serial = serial
        self.held = b''

    def read_some(self, timeout):
        got = self.held
        try:
            got += self.serial.chunks.get(timeout=timeout)
            while True:
                got += self.serial.chunks.get_nowait()
        except queue.Empty:
            pass
        # CRs at the end may be the start of CR CR LF.
        kept = got.rstrip(b'\r')
        got, self.held = kept, got[len(kept):]
        return got.replace(b'\r\r\n', b'\r\n')


class UBoot(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='zek-uboot-test-')
        self.addCleanup(shutil.rmtree, self.dir, True)

    def boot(self, board):
        """The machine at ZEK's first prompt, started by U-Boot from the
        stick (virtio disk 0) with a data disk (virtio disk 1); the start
        text, and build/zek's images."""
        qemu, options, firmware, program = BOARDS[board]
        stick = shutil.copy(ZEK_BOOT, os.path.join(self.dir, 'stick'))
        data = images.pattern(os.path.join(self.dir, 'data'), 300 * 512, 3)
        host = {1: shutil.copy(ZEK_BOOT, os.path.join(self.dir, 'host-stick')),
                2: images.pattern(os.path.join(self.dir, 'host-data'), 300 * 512, 3)}
        command = [qemu, *options, '-bios', firmware, '-m', '512', '-nodefaults',
                   '-display', 'none', '-serial', 'stdio', '-no-reboot',
                   *uefivm.disk_options(self.dir, [Disk(stick), Disk(data)])]
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdin.close(),
                                 proc.stdout.close()))
        serial = uefivm.Serial(proc)
        serial.expect(b'autoboot', 120)
        serial.type(b' ')                     # stops its countdown
        p = prompt.Prompt(Lines(serial).read_some, serial.type, timeout=120)
        for command in ('virtio scan', f'load virtio 0 ${{kernel_addr_r}} EFI/BOOT/{program}',
                        'bootefi ${kernel_addr_r}'):
            p.until(UBOOT_PROMPT)
            serial.type(command.encode() + b'\r')
        start = p.start()
        return p, start[start.index(START):], [stick, data], host

    def check(self, board):
        p, start, disks, host = self.boot(board)
        self.assertRegex(start, re.escape(START)
                         + rb'Drive 1: .*, 2880 sectors, 1\.4 MiB\r\n'
                         + rb'Drive 2: .*, 300 sectors, 0\.1 MiB\r\n'
                         + re.escape(b'Started from drive 1.\r\nWriting to drive 1 overwrites '
                                     b'this boot disk.\r\n' + prompt.HOW + prompt.PROMPT))
        for line in ('0', '-v -b B3E -n 3 1 read', '-v -b 10 -n 20 2 sign',
                     '-v -b E -n 24 2 read'):
            with self.subTest(line=line):
                self.assertEqual(p.run(line), prompt.host(ZEK_HOST, line.split(), host))
        self.assertEqual(images.read(disks[1]), images.read(host[2]))

    def test_arm64(self):
        self.check('aa64')

    def test_x86_64(self):
        self.check('x64')


if __name__ == '__main__':
    unittest.main()
