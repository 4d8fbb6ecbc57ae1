"""ZEK under the Bochs BIOS in Bochs 2.7, the second BIOS of the tests.

Two ways in:
- run(): ZEK.COM started from a floppy by the QEMU tests' DOS stand-in,
  assembled for Bochs (standard output on COM1, the stand-in's log on COM2,
  both to files; the stand-in ends Bochs through its shutdown port).
- Session: the boot image at its prompt, COM1 on a pseudo-terminal.

Up to eight disk images sit on the four ATA channels, master then slave,
and the BIOS numbers them 80h-87h in that order. Bochs's display is its
term library on a pseudo-terminal of its own, read and thrown away here;
the Debian build has the debugger in it, which the file given with -rc
tells to go on.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import tty

from zektest import machine
from zektest import prompt

BOCHS = 'bochs'
BIOS = '/usr/share/bochs/BIOS-bochs-latest'
VGA_BIOS = '/usr/share/vgabios/vgabios.bin'
# I/O ports of the command and control blocks, and the IRQ, of each channel.
CHANNELS = [(0x1F0, 0x3F0, 14), (0x170, 0x370, 15), (0x1E8, 0x3E0, 10),
            (0x168, 0x360, 5)]
MAX_DISKS = 8
# What the Bochs BIOS's 48h says of the host bus and interface of each disk.
BUS = 'ISA ATA'


def config(work, floppy, disks, com1, com2=None, boot='floppy'):
    """Writes a bochsrc for a machine with these parts; gives its path.
    com1 and com2 are Bochs's settings for the port, e.g. 'mode=file,
    dev=out.bin'. boot 'disk' boots from the first disk instead."""
    assert len(disks) <= MAX_DISKS
    lines = ['megs: 16',
             f'romimage: file={BIOS}, options=fastboot',
             f'vgaromimage: file={VGA_BIOS}',
             f'floppya: 1_44={floppy}, status=inserted' if floppy else
             'floppya: type=none',
             f'boot: {boot}',
             'display_library: term',
             f'log: {os.path.join(work, "bochs.log")}',
             'panic: action=fatal', 'error: action=report',
             'info: action=report', 'debug: action=ignore',
             'clock: sync=none, time0=1739664000',
             'mouse: enabled=0',
             f'com1: enabled=1, {com1}']
    if com2:
        lines.append(f'com2: enabled=1, {com2}')
    for n, (base, control, irq) in enumerate(CHANNELS):
        if n * 2 < len(disks):
            lines.append(f'ata{n}: enabled=1, ioaddr1={base:#x}, '
                         f'ioaddr2={control:#x}, irq={irq}')
    for n, path in enumerate(disks):
        role = 'master' if n % 2 == 0 else 'slave'
        lines.append(f'ata{n // 2}-{role}: type=disk, path={path}, mode=flat')
    path = os.path.join(work, 'bochsrc')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    with open(os.path.join(work, 'rc'), 'w') as f:
        f.write('c\n')
    return path


class Display:
    """The pseudo-terminal of Bochs's display; what it shows is drained so
    that Bochs never blocks on it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        while True:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def close(self):
        os.close(self.slave)
        os.close(self.master)
        self.thread.join(timeout=5)


def start(work, rc):
    display = Display()
    proc = subprocess.Popen([BOCHS, '-q', '-unlock', '-f', rc, '-rc',
                             os.path.join(work, 'rc')], cwd=work,
                            stdin=display.slave, stdout=display.slave,
                            stderr=display.slave, start_new_session=True)
    return proc, display


def log_tail(work, lines=15):
    try:
        with open(os.path.join(work, 'bochs.log'), errors='replace') as f:
            text = f.read()
    except OSError:
        return ''
    interesting = [x for x in text.splitlines() if '[CPU0' not in x]
    return '\n'.join(interesting[-lines:])


class Machine:
    """ZEK.COM, or any .COM program, under the DOS stand-in in Bochs."""

    def __init__(self, timeout=60):
        self.timeout = timeout
        self.builder = machine.Machine(defines=('BOCHS',))
        self.dir = self.builder.dir

    def close(self):
        self.builder.close()

    def run(self, program, command_tail=b'', disks=(), **settings):
        """Like machine.Machine.run, with disks as image paths; the Run's
        io list stays empty (Bochs has no trace of the transfers)."""
        work = tempfile.mkdtemp(prefix='bochs-', dir=self.dir)
        try:
            floppy = os.path.join(work, 'floppy.img')
            with open(floppy, 'wb') as f:
                f.write(self.builder.floppy(program, command_tail, **settings))
            files = {'out.bin': os.path.join(work, 'out.bin'),
                     'log.txt': os.path.join(work, 'log.txt'),
                     'bios.txt': os.path.join(work, 'bochs.log'),
                     'trace.txt': os.path.join(work, 'trace.txt')}
            for name in files.values():
                open(name, 'wb').close()
            rc = config(work, floppy, list(disks),
                        f'mode=file, dev={files["out.bin"]}',
                        f'mode=file, dev={os.path.join(work, "com2.txt")}')
            proc, display = start(work, rc)
            try:
                proc.wait(timeout=self.timeout)
                errors = ''
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                errors = 'hung; Bochs log:\n' + log_tail(work)
            display.close()
            return self.result(work, files, errors)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    @staticmethod
    def result(work, files, errors):
        """The stand-in's log with its EXIT line taken out, read as QEMU's
        would be, the exit value standing for QEMU's status."""
        with open(os.path.join(work, 'com2.txt'), 'rb') as f:
            lines = f.read().decode(errors='replace').splitlines()
        code = None
        kept = []
        for line in lines:
            if line.startswith('EXIT ') and not errors:
                code = machine.qemu_status(int(line[5:], 16))
            else:
                kept.append(line)
        with open(files['log.txt'], 'w') as f:
            f.write(''.join(x + '\n' for x in kept))
        run = machine.result(files, code, errors)
        run.bios_log = log_tail(work)
        return run


class Session:
    """The boot image from power-on, at its prompt over COM1. image is
    copied first; boot 'disk' makes the copy the first disk."""

    def __init__(self, image, disks=(), boot='floppy', timeout=60):
        self.dir = tempfile.mkdtemp(prefix='zek-bochs-')
        self.image = os.path.join(self.dir, 'ZEKBOOT.IMG')
        shutil.copyfile(image, self.image)
        self.serial, slave = os.openpty()
        tty.setraw(self.serial)
        tty.setraw(slave)
        self.slave = slave
        disks = list(disks)
        floppy = self.image
        if boot == 'disk':
            disks.insert(0, self.image)
            floppy = None
        self.disks = disks
        rc = config(self.dir, floppy, disks,
                    f'mode=term, dev={os.ttyname(slave)}', boot=boot)
        self.proc, self.display = start(self.dir, rc)
        self.prompt = prompt.Prompt(prompt.pipe_reader(self.serial),
                                    lambda data: os.write(self.serial, data),
                                    lambda: log_tail(self.dir), timeout)

    def drives(self):
        """The hard disks as the start text's drive lines give them: the
        Bochs BIOS says of each that it is ATA on ISA."""
        return [(machine.sectors_of(path), BUS) for path in self.disks]

    def close(self):
        """Ends Bochs; every sector it wrote is in the images by then."""
        if self.serial is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.display.close()
        os.close(self.serial)
        os.close(self.slave)
        self.serial = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

