"""ZEK.EFI in the UEFI Shell of OVMF under QEMU (TCG), on the firmware of
x86-64, IA32 or ARM64 (ZEK_ARCH: MACHINES): one boot runs many
command lines through startup.nsh, each with its standard output in a file
of the Shell's ASCII redirection and its status in another.

The Shell's own volume is a FAT disk of its own (FAT_SECTORS) that comes
after the data disks in the firmware's order, so it is the unit after the
last data disk when there are fewer than eight.
"""

import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

from zektest import qemudrive



@dataclass
class Machine:
    """A processor's UEFI machine: QEMU, its firmware and variables, the
    options of its board, the name the firmware starts from a disk's
    EFI/BOOT, and how many times slower than x86-64 it boots and runs."""
    qemu: str
    code: str
    vars: str
    board: tuple
    boot_file: str
    slow: float = 1
    # Secure Boot: the firmware that enforces it, and variables with the
    # vendor keys enrolled, as PCs are sold (None: the tests have none).
    secure_code: str = None
    vendor_vars: str = None
    # Buses whose disks the firmware has no driver for, each with the one
    # that stands in for it.
    instead: dict = field(default_factory=dict)


MACHINES = {
    # Secure Boot on x86-64 wants a machine with SMM, whose variable store
    # only SMM can write.
    'x64': Machine('qemu-system-x86_64', '/usr/share/OVMF/OVMF_CODE_4M.fd',
                   '/usr/share/OVMF/OVMF_VARS_4M.fd', ('-machine', 'q35'), 'BOOTX64.EFI',
                   secure_code='/usr/share/OVMF/OVMF_CODE_4M.secboot.fd',
                   vendor_vars='/usr/share/OVMF/OVMF_VARS_4M.ms.fd'),
    # 32-bit UEFI on a 64-bit processor; Debian builds it for Secure Boot
    # alone, which wants SMM (it stays off without keys in the variables).
    'ia32': Machine('qemu-system-x86_64', '/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd',
                    '/usr/share/OVMF/OVMF32_VARS_4M.fd',
                    ('-machine', 'q35,smm=on',
                     '-global', 'driver=cfi.pflash01,property=secure,value=on'),
                    'BOOTIA32.EFI'),
    'aa64': Machine('qemu-system-aarch64', '/usr/share/AAVMF/AAVMF_CODE.fd',
                    '/usr/share/AAVMF/AAVMF_VARS.fd',
                    ('-machine', 'virt', '-cpu', 'cortex-a57'), 'BOOTAA64.EFI', slow=3,
                    secure_code='/usr/share/AAVMF/AAVMF_CODE.ms.fd',
                    vendor_vars='/usr/share/AAVMF/AAVMF_VARS.ms.fd',
                    instead={'ahci': 'scsi', 'ide': 'scsi'}),
}
# The processor whose firmware the tests boot (ZEK_ARCH: x64, ia32, aa64).
ARCH = os.environ.get('ZEK_ARCH', 'x64')
MACHINE = MACHINES[ARCH]
QEMU = MACHINE.qemu
CODE = MACHINE.code
VARS = MACHINE.vars
SECURE_CODE = MACHINE.secure_code
VENDOR_VARS = MACHINE.vendor_vars
FAT_SECTORS = 65536
BUSES = ('virtio', 'ahci', 'ide', 'nvme', 'scsi', 'usb', 'cd')
BREAK_STATUS = '0x1F'


def sections(program):
    """The sections of a PE program: name to its bytes in the file."""
    pe = struct.unpack_from('<I', program, 0x3C)[0]
    count, optional = struct.unpack_from('<H12xH', program, pe + 6)
    table = pe + 24 + optional
    found = {}
    for i in range(count):
        name, size, offset = struct.unpack_from('<8s8xII', program, table + 40 * i)
        found[name.rstrip(b'\0').decode()] = program[offset:offset + size]
    return found


@dataclass
class Disk:
    """An image attached on one of BUSES ('cd': a CD-ROM drive with the image
    as its disc, on the AHCI controller, and with path None, one without a
    disc; 'ide': the master, then the slave, of a legacy IDE controller's
    channels), with blkdebug read or write errors at chosen sectors or a
    failing cache flush, read-only, or with blocks of other than 512 bytes (NVMe and
    virtio), or slowed to iops transfers a
    second."""
    path: str
    bus: str = 'virtio'
    read_errors: tuple = ()
    write_errors: tuple = ()
    flush_fails: bool = False
    readonly: bool = False
    block_size: int = 512
    bridged: bool = False  # NVMe behind a PCIe root port, a longer path
    boot: bool = False     # alone in the boot order (bootindex=0)
    iops: int = 0          # QEMU's throttle: at most so many transfers a second
    removable: bool = False  # a USB stick's medium can be changed (Monitor.change)


@dataclass
class Run:
    out: bytes      # the redirected standard output
    err: bytes      # and standard error
    status: str     # %lasterror% after it, as the Shell shows it


def disk_options(work, disks):
    """QEMU options for the data disks, each on a PCI slot of its own from
    slot 4 in their order, then the Shell's volume. Disk n (from 0) is
    device dev{n}."""
    options, ahci, ide = [], 0, 0
    for n, disk in enumerate(disks):
        slot = 4 + n
        drive = f'if=none,id=d{n},rerror=report,werror=report'
        if disk.path is not None:
            drive += f',file={qemudrive.source(work, n, disk)},format=raw'
        if disk.readonly or disk.bus == 'cd':
            drive += ',readonly=on'
        if disk.iops:
            drive += f',throttling.iops-total={disk.iops}'
        options += ['-drive', drive]
        sizes = ''
        if disk.block_size != 512:
            sizes = f',logical_block_size={disk.block_size},physical_block_size={disk.block_size}'
        bus = MACHINE.instead.get(disk.bus, disk.bus)
        if bus == 'virtio':
            options += ['-device', f'virtio-blk-pci,drive=d{n},id=dev{n},addr={slot:#x}{sizes}']
        elif bus == 'nvme' and disk.bridged:
            options += ['-device', f'pcie-root-port,id=port{n},chassis={n + 1},addr={slot:#x}',
                        '-device', f'nvme,drive=d{n},id=dev{n},serial=zek{n},bus=port{n}{sizes}']
        elif bus == 'nvme':
            options += ['-device', f'nvme,drive=d{n},id=dev{n},serial=zek{n},addr={slot:#x}{sizes}']
        elif bus in ('ahci', 'cd'):
            if ahci == 0:
                options += ['-device', f'ahci,id=ahci,addr={slot:#x}']
            kind = 'ide-hd' if disk.bus == 'ahci' else 'ide-cd'
            options += ['-device', f'{kind},drive=d{n},id=dev{n},bus=ahci.{ahci}']
            ahci += 1
        elif bus == 'ide':
            if ide == 0:
                options += ['-device', f'piix3-ide,id=ide,addr={slot:#x}']
            options += ['-device', f'ide-hd,drive=d{n},id=dev{n},bus=ide.{ide // 2},unit={ide % 2}']
            ide += 1
        elif bus == 'scsi':
            options += ['-device', f'virtio-scsi-pci,id=scsi{n},addr={slot:#x}',
                        '-device', f'scsi-hd,drive=d{n},id=dev{n},bus=scsi{n}.0']
        elif bus == 'usb':
            removable = ',removable=on' if disk.removable else ''
            options += ['-device', f'qemu-xhci,id=usb{n},addr={slot:#x}',
                        '-device', f'usb-storage,drive=d{n},id=dev{n},bus=usb{n}.0{removable}']
        else:
            raise ValueError(f'unknown bus {bus}')
        if disk.boot:
            options[-1] += ',bootindex=0'
    return options


def machine(work, disks, variables=None, secure=False):
    """The QEMU command line of a q35 machine with OVMF, its variables a
    fresh copy in work (or the file variables, which keeps what the firmware
    writes), the serial line on standard input and output, and the disks.
    secure: the firmware of SECURE_CODE, which enforces Secure Boot when the
    variables enrol the keys."""
    if variables is None:
        variables = os.path.join(work, 'vars.fd')
        shutil.copyfile(VARS, variables)
    code, board = CODE, list(MACHINE.board)
    if secure and ARCH == 'aa64':
        code = SECURE_CODE
    elif secure:
        code = SECURE_CODE
        board = ['-machine', 'q35,smm=on',
                 '-global', 'driver=cfi.pflash01,property=secure,value=on',
                 '-global', 'ICH9-LPC.disable_s3=1']
    return [QEMU, *board, '-m', '256', '-nodefaults', '-display', 'none',
            '-serial', 'stdio', '-no-reboot',
            '-drive', f'if=pflash,format=raw,readonly=on,file={code}',
            '-drive', f'if=pflash,format=raw,file={variables}',
            *disk_options(work, disks)]


def on(*archs):
    """Marks a test that runs on the firmware of these processors too; the
    others run on x86-64's alone (see only_marked)."""
    def mark(test):
        test.machines = archs
        return test
    return mark


def only_marked(case):
    """Skips the unittest case's test on another processor than x86-64
    unless it is marked for it: emulated ARM is slow, and a few strong
    tests show what differs there."""
    test = getattr(case, case._testMethodName)
    if ARCH != 'x64' and ARCH not in getattr(test, 'machines', ()):
        case.skipTest('on x86-64 alone')


class Serial:
    """QEMU's serial line: what the firmware writes, and keys to type."""

    def __init__(self, proc):
        self.proc = proc
        self.text = b''
        self.chunks = queue.Queue()
        # Cleared, nothing is read: a terminal that has stopped reading.
        self.reading = threading.Event()
        self.reading.set()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        data = b'x'
        while data:
            self.reading.wait()
            try:
                data = os.read(self.proc.stdout.fileno(), 65536)
            except (OSError, ValueError):
                data = b''
            self.chunks.put(data)

    def expect(self, pattern, timeout):
        """Waits until the text since the start holds pattern (bytes)."""
        end = time.monotonic() + timeout
        while pattern not in self.text:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f'{pattern!r} not seen; tail: {self.text[-600:]!r}')
            try:
                data = self.chunks.get(timeout=left)
            except queue.Empty:
                continue
            if not data:
                raise EOFError(f'QEMU ended before {pattern!r}; tail: {self.text[-600:]!r}')
            self.text += data

    def type(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()


class Monitor:
    """QEMU's monitor on the unix socket at self.monitor: its commands, and
    USB disks plugged in and taken away, as a user at the machine would."""

    def command(self, text):
        """A command of QEMU's monitor; gives what it answered."""
        import socket
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.monitor)
            s.settimeout(5)
            got = b''
            while not got.endswith(b'(qemu) '):
                got += s.recv(4096)
            s.sendall(text.encode() + b'\n')
            got = b''
            while not got.endswith(b'(qemu) '):
                got += s.recv(4096)
            return got.decode(errors='replace')

    def plug(self, name, path, controller, port=None):
        """Plugs a USB disk with the image at path in as device name, on
        the xHCI controller that the USB disk n (from 0) sits on, usb{n}:
        at port (from 1; the first one free when None)."""
        self.command(f'drive_add 0 file={path},format=raw,if=none,id={name}')
        at = f',port={port}' if port else ''
        self.command(f'device_add usb-storage,drive={name},id={name},bus={controller}.0{at}')

    def unplug(self, name):
        """Takes the device name away, as a stick pulled out of its port;
        the firmware notices at its next look at the port."""
        self.command(f'device_del {name}')

    def change(self, drive, path):
        """Puts the image at path into the removable drive (its -drive id)
        in place of its medium, as a card swapped in its reader."""
        self.command(f'change {drive} {path} raw')

    def throttle(self, drive, iops):
        """Slows the drive (its -drive id, d{n} for disk n) to iops
        transfers a second from now on."""
        self.command(f'block_set_io_throttle {drive} 0 0 0 {iops} 0 0')


class Shell(Monitor):
    """Boots OVMF to its Shell with ZEK.EFI on the Shell's volume."""

    def __init__(self, efi, timeout=300):
        self.efi = efi
        self.timeout = timeout * MACHINE.slow
        self.work = tempfile.mkdtemp(prefix='zek-uefi-')
        self.monitor = os.path.join(self.work, 'monitor')

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def volume(self, script, extra=()):
        fat = os.path.join(self.work, 'fat.img')
        with open(fat, 'wb') as f:
            f.truncate(FAT_SECTORS * 512)
        subprocess.run(['mformat', '-i', fat, '-T', str(FAT_SECTORS), '-h', '64',
                        '-s', '32', '::'], check=True)
        nsh = os.path.join(self.work, 'startup.nsh')
        # The Shell reads a script as UCS-2 when it starts with a BOM.
        encoding = 'ascii' if script.isascii() else 'utf-16'
        with open(nsh, 'w', newline='\r\n', encoding=encoding) as f:
            f.write(script)
        for path, name in ((self.efi, 'ZEK.EFI'), (nsh, 'STARTUP.NSH'), *extra):
            subprocess.run(['mcopy', '-i', fat, path, '::' + name], check=True)
        subprocess.run(['mmd', '-i', fat, '::O'], check=True)
        return fat

    def start(self, disks, script, extra=()):
        """Starts QEMU and waits for the Shell's countdown, which a key skips."""
        fat = self.volume(script, extra)
        n = len(disks)
        command = machine(self.work, disks) + [
            '-drive', f'file={fat},format=raw,if=none,id=fat',
            '-device', f'virtio-blk-pci,drive=fat,addr={4 + n:#x}',
            '-monitor', f'unix:{self.monitor},server,nowait']
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        serial = Serial(proc)
        serial.expect(b'startup.nsh', 60 * MACHINE.slow)
        serial.type(b' ')
        return proc, serial, fat

    def finish(self, proc, serial):
        try:
            proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise TimeoutError('the Shell did not end; tail: %r' % serial.text[-600:])
        finally:
            proc.stdin.close()
            proc.stdout.close()
        if proc.returncode != 0:
            raise RuntimeError(f'QEMU ended with {proc.returncode}')

    def runs(self, disks, lines):
        """Runs each command line (the arguments after the program's name)
        in one boot; gives a Run for each."""
        script = ['@echo -off', 'fs0:']
        for i, line in enumerate(lines):
            script += [f'zek.efi {line} >a fs0:\\O\\{i}.TXT 2>a fs0:\\O\\{i}.ERR',
                       f'echo %lasterror% >a fs0:\\O\\{i}.RC']
        script.append('reset -s')
        proc, serial, fat = self.start(disks, '\n'.join(script) + '\n')
        self.finish(proc, serial)
        return [Run(self.file(fat, f'O/{i}.TXT'), self.file(fat, f'O/{i}.ERR'),
                    self.file(fat, f'O/{i}.RC').decode().strip())
                for i in range(len(lines))]

    def file(self, fat, name):
        got = subprocess.run(['mtype', '-i', fat, '::' + name], capture_output=True)
        if got.returncode != 0:
            return None
        return got.stdout



class Boot(Monitor):
    """A machine that boots a copy of the boot image as a USB stick (or a
    disk on another bus), the disk after the others, to its prompt on the
    serial line (prompt, a tests/qemu/prompt.Prompt). With fast, the stick
    alone is in the boot order, and OVMF connects only what that names;
    variables and secure go to machine(); extra: more options of QEMU."""

    def __init__(self, image, disks, timeout=60, bus='usb', screen=False, fast=False,
                 variables=None, secure=False, extra=()):
        from zektest import prompt
        self.work = tempfile.mkdtemp(prefix='zek-uefi-boot-')
        self.stick = os.path.join(self.work, 'stick.img')
        shutil.copyfile(image, self.stick)
        disks = list(disks) + [Disk(self.stick, bus=bus, boot=fast)]
        self.monitor = os.path.join(self.work, 'monitor')
        command = machine(self.work, disks, variables, secure) + [
            '-monitor', f'unix:{self.monitor},server,nowait', *extra]
        if screen:
            command += ['-device', 'VGA']
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The serial line is read all the time, as a terminal reads it: the
        # firmware drops console output to a line that does not take it,
        # as QEMU's would be while a test types at the keyboard or takes
        # the screen and a long run fills the pipe.
        self.serial = Serial(self.proc)
        self.prompt = prompt.Prompt(self.read_some, self.send, timeout=timeout * MACHINE.slow)

    def read_some(self, timeout):
        """All that has come on the serial line, waiting at most timeout for
        the first of it (nothing ever once QEMU has ended)."""
        got = b''
        try:
            got = self.serial.chunks.get(timeout=timeout)
            while True:
                got += self.serial.chunks.get_nowait()
        except queue.Empty:
            pass
        return got

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def clock(self):
        """The machine's clock in seconds, from no particular start, under
        -icount, where it goes by the instructions run: the host's clock less
        what QEMU's monitor says the host's is ahead of it."""
        ahead = re.search(r'Host - Guest clock\s+(-?\d+) ms', self.command('info jit'))
        return time.monotonic() - int(ahead.group(1)) / 1000

    def pipe_size(self, size):
        """Makes the pipe of the serial line hold size bytes (Linux)."""
        import fcntl
        fcntl.fcntl(self.proc.stdout.fileno(), 1031, size)  # F_SETPIPE_SZ

    def press(self, keys):
        """Types keys: bytes on the serial line, a list of key names (as
        sendkey takes them) at the keyboard."""
        if isinstance(keys, list):
            for key in keys:
                self.command('sendkey ' + key)
        else:
            self.send(keys)

    def screen(self):
        """The pixels of the screen (with a VGA card: screen True)."""
        path = os.path.join(self.work, 'screen.ppm')
        self.command(f'screendump {path}')
        with open(path, 'rb') as f:
            data = f.read()
        # QEMU writes "P6", the width and height, and 255 on lines of their
        # own, then the pixels.
        magic, size, _, pixels = data.split(b'\n', 3)
        assert magic == b'P6', magic
        return size, pixels

    def close(self):
        """Ends the machine; what it wrote to its disks is in their files."""
        self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            f.close()
        shutil.rmtree(self.work, ignore_errors=True)
