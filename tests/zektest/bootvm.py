"""The boot image under SeaBIOS in QEMU: booted from the floppy drive or as
the first hard disk, with data disks as in machine.py, its COM1 on QEMU's
standard input and output, a VGA card for the BIOS's screen, and QEMU's
monitor for keys typed at the keyboard and for the screen's text."""

import dataclasses
import os
import shutil
import socket
import subprocess
import tempfile
import time

from zektest import machine
from zektest import prompt

SCREEN = 0xB8000
COLUMNS, ROWS = 80, 25


class Session:
    """One machine from power-on. image is copied first, so that the file
    given stays as it was; boot is 'floppy' or 'disk' (then the copy is the
    first IDE disk, unit 80h, with the blkdebug errors of boot_errors, a
    machine.Disk without a path, and disks follow it). chain, a unit 81h to
    87h, boots a disk of its own as unit 80h instead (asm/chain.asm), which
    starts the copy at that unit under its INT 13h hook; disks take the
    units between. fake, (what, KiB) as asm/fake.asm takes them, boots a
    disk of that sector as unit 80h instead, which starts the copy at unit
    81h under the machine it fakes. serial False leaves the machine
    without COM1."""

    def __init__(self, image, disks=(), boot='floppy', timeout=30,
                 serial=True, boot_errors=None, chain=None, fake=None):
        self.dir = tempfile.mkdtemp(prefix='zek-boot-')
        self.image = os.path.join(self.dir, 'ZEKBOOT.IMG')
        shutil.copyfile(image, self.image)
        self.monitor_path = os.path.join(self.dir, 'monitor')
        cmd = [machine.QEMU, '-machine', 'pc', '-accel', 'tcg', '-m', '16',
               '-nodefaults', '-display', 'none', '-no-reboot',
               '-net', 'none', '-device', 'VGA',
               '-monitor', f'unix:{self.monitor_path},server,nowait']
        if serial:
            cmd += ['-serial', 'stdio']
        disks = list(disks)
        self.chain = chain
        if fake:
            assert not disks
            disks = [machine.Disk(self.fake_disk(*fake)), machine.Disk(self.image)]
            cmd += ['-boot', 'c']
        elif chain:
            assert len(disks) == chain - 0x81
            disks = [machine.Disk(self.chain_disk(chain))] + disks
            disks.append(machine.Disk(self.image))
            cmd += ['-boot', 'c']
        elif boot == 'floppy':
            cmd += ['-boot', 'a', '-drive',
                    f'file={self.image},if=floppy,index=0,format=raw']
        else:
            cmd += ['-boot', 'c']
            errors = boot_errors or machine.Disk(None)
            disks.insert(0, dataclasses.replace(errors, path=self.image,
                                                bus='ide'))
        self.disks = disks
        cmd += machine.disk_options(self.dir, disks)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.monitor = None
        self.prompt = prompt.Prompt(prompt.pipe_reader(self.proc.stdout.fileno()),
                                    self.send, self.registers, timeout)

    def drives(self):
        """The hard disks as the start text's drive lines give them; under
        chain's hook, units 80h and 81h are none."""
        drives = machine.seabios_drives(self.disks)
        if self.chain:
            drives[:2] = [None, None]
        return drives

    def chain_disk(self, unit):
        path = os.path.join(self.dir, 'chain.img')
        sector = bytearray(machine.assemble('chain.asm', path))
        sector[3] = unit
        with open(path, 'wb') as f:
            f.write(bytes(sector).ljust(64 * 512, b'\0'))
        return path

    def fake_disk(self, what, kib):
        path = os.path.join(self.dir, 'fake.img')
        sector = bytearray(machine.assemble('fake.asm', path))
        sector[3], sector[508], sector[509] = 0x81, what, kib
        with open(path, 'wb') as f:
            f.write(bytes(sector).ljust(64 * 512, b'\0'))
        return path

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def command(self, text):
        """A monitor command's reply."""
        if self.monitor is None:
            end = time.monotonic() + 10
            while True:
                try:
                    self.monitor = socket.socket(socket.AF_UNIX)
                    self.monitor.settimeout(10)
                    self.monitor.connect(self.monitor_path)
                    break
                except OSError:
                    self.monitor.close()
                    if time.monotonic() > end:
                        raise
                    time.sleep(0.05)
            self.reply()
        self.monitor.sendall(text.encode() + b'\n')
        return self.reply()

    def reply(self):
        data = b''
        while not data.endswith(b'(qemu) '):
            part = self.monitor.recv(65536)
            if not part:
                break
            data += part
        return data.decode(errors='replace')

    def key(self, name):
        """A key typed at the keyboard, by QEMU's name: 'a', 'ret',
        'ctrl-c', 'ctrl-pause'."""
        self.command(f'sendkey {name}')

    def port(self, address, value=None):
        """Reads a byte from an I/O port, or writes value to it."""
        if value is not None:
            self.command(f'o /b {address:#x} {value:#x}')
            return None
        reply = self.command(f'i /b {address:#x}')
        return int(reply.split('=')[1].split()[0], 16)

    def screen(self):
        """The text of the screen, row by row, trailing blanks dropped."""
        dump = os.path.join(self.dir, 'screen')
        self.command(f'pmemsave {SCREEN} {COLUMNS * ROWS * 2} "{dump}"')
        with open(dump, 'rb') as f:
            cells = f.read()
        chars = cells[::2].decode('cp437')
        return [chars[r * COLUMNS:(r + 1) * COLUMNS].rstrip()
                for r in range(ROWS)]

    def registers(self):
        try:
            text = self.command('info registers')
        except OSError as e:
            return f'(no monitor: {e})'
        return text[text.find('EAX'):text.find('ES =')]

    def close(self):
        """Powers off; the disk images are then complete."""
        try:
            if self.proc.poll() is None:
                self.command('quit')
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()
        if self.monitor is not None:
            self.monitor.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
