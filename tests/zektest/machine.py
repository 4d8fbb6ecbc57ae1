"""The test machine: a boot floppy whose DOS stand-in starts one .COM program
under SeaBIOS in QEMU, with up to eight data disks as BIOS units 80h-87h.

Standard output arrives on port E9h, the stand-in's log (unexpected calls
and how the program ended) on port ECh, SeaBIOS's own messages on 402h, and
the exit value on isa-debug-exit, which QEMU turns into (v << 1) | 1.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
from zektest import qemudrive
SOURCES = os.path.join(HERE, '..', 'qemu', 'asm')
QEMU = 'qemu-system-i386'

FLOPPY_SIZE = 1474560
STAND_IN_SIZE = 4096            # RES_SIZE of dos.asm
SETTINGS_SIZE = 512
MAX_PROGRAM = 0xFF00            # a .COM file fits in its segment above 100h
MAX_TAIL = 126                  # the CR after it ends the PSP at FFh

# Exit values of the stand-in and of the boot sector (see the .asm files).
EXIT_INT20 = 0x70
EXIT_INT21_00 = 0x71
EXIT_LOAD_FAILED = 0x7A
EXIT_BAD_SETTINGS = 0x7B

I8086, I286 = 2, 4               # processors faked to a program (cpu=)
DEFAULT_PATH = b'A:\\ZEK.COM'
DEFAULT_ENV = (b'PATH=A:\\',)


def qemu_status(value):
    """The exit status of QEMU after the guest wrote value to isa-debug-exit."""
    return ((value << 1) | 1) & 0xFF


def tail(*args):
    """The command tail that a DOS shell hands over for these arguments."""
    text = b''.join(b' ' + (a.encode() if isinstance(a, str) else a)
                    for a in args)
    assert len(text) <= MAX_TAIL, 'command tail longer than DOS allows'
    return text


@dataclass
class Disk:
    """An image file attached as a hard disk; bus 'ide', 'ahci', 'virtio',
    'nvme' or 'usb' (by default from its position: four IDE, two AHCI, then
    virtio), and
    sectors at which QEMU's blkdebug makes reads or writes fail with EIO:
    every time, or only the first time when once is set."""
    path: str
    bus: str = None
    read_errors: tuple = ()
    write_errors: tuple = ()
    once: bool = False


def second_drive_on(bus, first, second, **errors):
    """Two disks, the second on the given bus: it is always unit 81h, as
    SeaBIOS puts IDE before AHCI before virtio."""
    return [Disk(first, 'ide'), Disk(second, bus, **errors)]


@dataclass
class Run:
    out: bytes                  # everything written to standard output
    end: str                    # '4C', '20' (INT 20h), '00' (21h/00h), or a failure
    status: int                 # the status of function 4Ch, else None
    unexpected: list = field(default_factory=list)  # calls the stand-in refused
    io: list = field(default_factory=list)  # disk transfers: (op, sector, count)
    breaks: int = 0             # Ctrl-Cs delivered
    log: str = ''
    bios_log: str = ''
    qemu_status: int = None

    def describe(self):
        return (f'end={self.end} status={self.status} '
                f'qemu={self.qemu_status} unexpected={self.unexpected}\n'
                f'stdout={self.out!r}\nBIOS log (tail):\n'
                + '\n'.join(self.bios_log.splitlines()[-15:]))


def assemble(source, output, defines=()):
    subprocess.run(['nasm', '-f', 'bin', '-I', SOURCES + os.sep, *('-D' + d for d in defines),
                    '-o', output, os.path.join(SOURCES, source)], check=True)
    with open(output, 'rb') as f:
        return f.read()


class Machine:
    """Assembles the boot sector and the DOS stand-in once (with the nasm
    symbols in defines: BOCHS for the Bochs variant); each run() boots a
    fresh floppy with one program and one command tail."""

    def __init__(self, timeout=30, defines=()):
        self.timeout = timeout
        self.dir = tempfile.mkdtemp(prefix='zek-machine-')
        self.boot = assemble('boot.asm', os.path.join(self.dir, 'boot.bin'))
        self.stand_in = assemble('dos.asm', os.path.join(self.dir, 'dos.bin'),
                                 defines)
        assert len(self.boot) == 512 and len(self.stand_in) == STAND_IN_SIZE

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def floppy(self, program, command_tail=b'', version=(5, 0),
               path=DEFAULT_PATH, env=DEFAULT_ENV, break_at=0, top=0, cpu=0):
        assert len(program) <= MAX_PROGRAM, 'program too big for a .COM file'
        assert len(command_tail) <= MAX_TAIL
        environment = b''.join(v + b'\0' for v in env) + b'\0'
        environment += struct.pack('<H', 1) + path + b'\0'
        assert len(environment) <= 256
        settings = (b'ZCFG' + struct.pack('<HBBHHB', len(program), version[0],
                                          version[1], len(environment),
                                          break_at, len(command_tail))
                    + command_tail).ljust(250, b'\0')
        settings += struct.pack('<HB', top, cpu).ljust(6, b'\0')
        settings += environment.ljust(256, b'\0')
        body = self.stand_in + settings + program
        body += b'\0' * (-len(body) % 512)
        boot = bytearray(self.boot)
        boot[3:5] = struct.pack('<H', len(body) // 512)
        return (bytes(boot) + body).ljust(FLOPPY_SIZE, b'\0')

    def run(self, program, command_tail=b'', disks=(), **settings):
        """Boots program with the command tail; settings are those of
        floppy(): version, path, env, break_at (Ctrl-C at that write to
        standard output), top (the end of the program's memory within
        its segment, 0 for all of it, the rest of the segment checked to
        stay as it was) and cpu (I8086 or I286, the processor that the
        program's 386 check is made to see)."""
        work = tempfile.mkdtemp(prefix='run-', dir=self.dir)
        try:
            return self._run(work, program, command_tail, disks, settings)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def _run(self, work, program, command_tail, disks, settings):
        image = os.path.join(work, 'floppy.img')
        with open(image, 'wb') as f:
            f.write(self.floppy(program, command_tail, **settings))
        files = {name: os.path.join(work, name)
                 for name in ('out.bin', 'log.txt', 'bios.txt', 'trace.txt')}
        for name in files.values():
            open(name, 'wb').close()
        cmd = [QEMU, '-machine', 'pc', '-accel', 'tcg', '-m', '16',
               '-nodefaults', '-display', 'none', '-no-reboot', '-net', 'none',
               '-boot', 'a',
               '-drive', f'file={image},if=floppy,index=0,format=raw',
               '-chardev', f'file,id=out,path={files["out.bin"]}',
               '-device', 'isa-debugcon,iobase=0xe9,chardev=out',
               '-chardev', f'file,id=log,path={files["log.txt"]}',
               '-device', 'isa-debugcon,iobase=0xec,chardev=log',
               '-chardev', f'file,id=bios,path={files["bios.txt"]}',
               '-device', 'isa-debugcon,iobase=0x402,chardev=bios',
               '-device', 'isa-debug-exit,iobase=0xf4,iosize=0x04',
               '-D', files['trace.txt']]
        for event in TRACED:
            cmd += ['-trace', f'enable={event}']
        cmd += disk_options(work, disks)
        monitor = os.path.join(work, 'monitor')
        cmd += ['-monitor', f'unix:{monitor},server,nowait']
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            _, errors = proc.communicate(timeout=self.timeout)
            code, errors = proc.returncode, errors.decode(errors='replace')
        except subprocess.TimeoutExpired:
            code, errors = None, 'hung at:\n' + registers(monitor)
            proc.kill()
            proc.communicate()
        return result(files, code, errors)


def registers(monitor):
    """The CPU state of a hung machine, from its monitor."""
    reply = b''
    try:
        with socket.socket(socket.AF_UNIX) as sock:
            sock.settimeout(2)
            sock.connect(monitor)
            sock.sendall(b'info registers\n')
            while reply.count(b'(qemu)') < 2:
                part = sock.recv(65536)
                if not part:
                    break
                reply += part
    except OSError as e:
        return f'(no monitor: {e})'
    text = reply.decode(errors='replace')
    start = text.find('CPU#0')
    return text[start:text.rfind('(qemu)')] if start >= 0 else text


# The bus of a disk that names none, by its place.
POSITIONAL = ['ide'] * 4 + ['ahci'] * 2 + ['virtio'] * 2


def disk_options(work, disks):
    """QEMU options that attach the disks: IDE (primary master, slave,
    secondary master, slave), AHCI, virtio, NVMe and USB (on one xHCI), which
    SeaBIOS numbers as SEABIOS_ORDER says."""
    options, ide, ahci, usb = [], 0, 0, 0
    for n, disk in enumerate(disks):
        bus = disk.bus or POSITIONAL[n]
        drive = qemudrive.drive(work, n, disk)
        if bus == 'ide':
            options += ['-drive', f'{drive},if=ide,index={ide}']
            ide += 1
            continue
        options += ['-drive', f'{drive},if=none,id=disk{n}']
        if bus == 'ahci':
            if ahci == 0:
                options += ['-device', 'ahci,id=ahci']
            options += ['-device', f'ide-hd,drive=disk{n},bus=ahci.{ahci}']
            ahci += 1
        elif bus == 'virtio':
            options += ['-device', f'virtio-blk-pci,drive=disk{n}']
        elif bus == 'nvme':
            options += ['-device', f'nvme,drive=disk{n},serial=zek{n}']
        elif bus == 'usb':
            if not usb:
                options += ['-device', 'qemu-xhci,id=xhci']
            options += ['-device', f'usb-storage,drive=disk{n},bus=xhci.0']
            usb += 1
        else:
            raise ValueError(f'unknown bus {bus}')
    return options


# SeaBIOS numbers the disks by controller in this order, and on each in the
# order of its ports; what its 48h says of the host bus and interface of each.
SEABIOS_ORDER = ('ide', 'ahci', 'virtio', 'usb', 'nvme')
SEABIOS_BUS = {'ide': 'PCI ATA', 'ahci': '', 'virtio': 'PCI SCSI', 'usb': '', 'nvme': ''}


def bus_of(params):
    """What a 48h buffer of 66 bytes says of the disk's host bus and
    interface, as the drive lines give it ("PCI ATA"): '' unless the BIOS
    filled the fields of extensions 3.0, its key BEDDh there and the bytes
    from the key to the checksum adding up to 0."""
    key = struct.unpack_from('<H', params, 30)[0]
    if key != 0xBEDD or sum(params[30:66]) % 256:
        return ''
    words = [params[36:40], params[40:48]]
    return ' '.join(w.split(b'\0')[0].rstrip(b' ').decode('ascii')
                    for w in words if w.split(b'\0')[0].strip(b' '))


def seabios_drives(disks):
    """(sectors, host bus and interface) of each disk, in SeaBIOS's order
    of units, as the boot image's drive lines take them."""
    buses = [disk.bus or POSITIONAL[n] for n, disk in enumerate(disks)]
    order = sorted(range(len(disks)), key=lambda n: SEABIOS_ORDER.index(buses[n]))
    return [(sectors_of(disks[n].path), SEABIOS_BUS[buses[n]]) for n in order]


def sectors_of(path):
    """The sectors of an image as a BIOS counts them, a part sector as one."""
    return -(-os.path.getsize(path) // 512)


# QEMU's trace events for the transfers of the three disk controllers.
TRACED = ('ide_sector_read', 'ide_sector_write', 'ide_dma_cb',
          'virtio_blk_handle_read', 'virtio_blk_handle_write')
TRANSFERS = (
    re.compile(r'ide_sector_(?P<op>read|write) sector=(?P<s>\d+) '
               r'nsectors=(?P<n>\d+)'),
    re.compile(r'ide_dma_cb .* sector_num=(?P<s>\d+) n=(?P<n>\d+) '
               r'cmd=DMA (?P<op>READ|WRITE)'),
    re.compile(r'virtio_blk_handle_(?P<op>read|write) .* sector (?P<s>\d+) '
               r'nsectors (?P<n>\d+)'),
)


def transfers(trace):
    """(op, sector, count) of every disk transfer the controllers saw."""
    found = []
    for line in trace.splitlines():
        for pattern in TRANSFERS:
            m = pattern.search(line)
            if m and int(m['n']) > 0:
                found.append((m['op'].lower(), int(m['s']), int(m['n'])))
    return found


def result(files, code, errors):
    def read(name):
        with open(files[name], 'rb') as f:
            return f.read()
    log = read('log.txt').decode(errors='replace')
    run = Run(out=read('out.bin'), end=None, status=None, log=log,
              bios_log=read('bios.txt').decode(errors='replace'),
              qemu_status=code,
              io=transfers(read('trace.txt').decode(errors='replace')))
    ends = []
    for line in log.splitlines():
        if line.startswith('END '):
            ends.append(line[4:])
        elif line == 'BRK':
            run.breaks += 1
        else:
            run.unexpected.append(line)
    run.end, run.status = decide_end(ends, code, errors)
    return run


def decide_end(ends, code, errors):
    """How the program ended, from the log and QEMU's exit status, which
    must tell the same story."""
    if code is None:
        return 'timeout ' + errors, None
    if code == qemu_status(EXIT_LOAD_FAILED) and not ends:
        return 'floppy unreadable', None
    if code == qemu_status(EXIT_BAD_SETTINGS) and not ends:
        return 'bad settings', None
    if len(ends) != 1:
        return f'no single end (qemu {code}, log {ends}) {errors.strip()}', None
    words = ends[0].split()
    if words[0] == '4C' and len(words) == 2:
        status = int(words[1], 16)
        if code == qemu_status(status):
            return '4C', status
    elif words == ['20'] and code == qemu_status(EXIT_INT20):
        return '20', None
    elif words == ['00'] and code == qemu_status(EXIT_INT21_00):
        return '00', None
    return f'inconsistent end (qemu {code}, log {ends})', None
