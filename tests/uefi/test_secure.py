"""The USB stick, build/ZEKUSB.IMG: its layout and signed programs; under
OVMF with Secure Boot on (the vendor keys enrolled), the key manager's
enrolment of ZEK.CER over the serial line, a boot with the certificate
enrolled beforehand, a second stage signed with another key refused, and the
key's removal; then with Secure Boot off, and as a hard disk under SeaBIOS
(QEMU) and the Bochs BIOS. Each prompt's runs are compared with build/zek
on a copy of the stick.

    ZEK_USB=build/ZEKUSB.IMG ZEK_BOOT=build/ZEKBOOT.IMG ZEK_HOST=build/zek \\
    ZEK_BOOTX64=build/uefi/BOOTX64.EFI ZEK_CER=build/ZEK.CER \\
    ZEK_TXT=build/doc/ZEK.TXT python3 -m unittest test_secure
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from zektest import uefivm
from zektest import varstore
from zektest.uefivm import Disk, sections

HERE = os.path.dirname(os.path.abspath(__file__))
from zektest import images
from zektest.images import read
from zektest import prompt

ZEK_USB = os.environ['ZEK_USB']
ZEK_BOOT = os.environ['ZEK_BOOT']
ZEK_HOST = os.environ['ZEK_HOST']
ZEK_BOOTX64 = os.environ['ZEK_BOOTX64']
ZEK_CER = os.environ['ZEK_CER']
ZEK_TXT = os.environ['ZEK_TXT']
SHIM = '/usr/lib/shim/shimx64.efi.signed'
KEY_MANAGER = '/usr/lib/shim/mmx64.efi.signed'
# Each processor's loader, key manager and boot form on the stick, by the
# names the firmware and the loader look for, and the files they are of
# (the other processors' from the environment, as the build found them).
LOADERS = {
    'X64': (SHIM, KEY_MANAGER, ZEK_BOOTX64),
    'IA32': (os.environ.get('ZEK_SHIMIA32'), os.environ.get('ZEK_MMIA32'),
             os.environ.get('ZEK_BOOTIA32')),
    'AA64': (os.environ.get('ZEK_SHIMAA64'), os.environ.get('ZEK_MMAA64'),
             os.environ.get('ZEK_BOOTAA64')),
}

UEFI_START = b'ZEK boot disk: ZEK on UEFI, without DOS.\r\n'
REFUSED = b'Verification failed: (0x1A) Security Violation'
COUNTDOWN = b'Press any key to perform MOK management'
DOWN = b'\x1b[B'
# What the loader and its key manager show on the way, as the manual
# quotes them.
ENROL_TEXTS = [REFUSED, COUNTDOWN, b'Enroll key from disk', b'ZEKUSB', b'ZEK.CER',
               b'[Enroll MOK]', b'Continue', b'Enroll the key(s)?', b'Yes', b'Reboot']
REMOVE_TEXTS = [COUNTDOWN, b'Delete MOK', b'[Delete MOK]', b'Continue',
                b'Delete the key(s)?', b'Yes', b'Password:', b'Reboot']
PASSWORD = 'zek1'
SBAT_HEADER = 'sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md'


def partition(image):
    """The active partition's first sector and sector count."""
    data = read(image)
    entries = [data[0x1BE + 16 * i:0x1CE + 16 * i] for i in range(4)]
    active = [e for e in entries if e[0] == 0x80]
    assert len(active) == 1, entries
    return struct.unpack_from('<II', active[0], 8)


def volume(image):
    """mtools' name of the stick's FAT partition."""
    return f'{image}@@{partition(image)[0] * 512}'


def mtools(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def stick_file(image, name):
    return mtools('mtype', '-i', volume(image), '::' + name)


def settle(p, quiet=0.5, limit=60):
    """Waits until the serial line has been silent for quiet seconds: the
    screen is drawn and the program waits for a key."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        data = p.read_some(quiet)
        if not data:
            return
        p.pending += data
        p.seen += data
    raise prompt.Hung('the screen never settles: ' + repr(p.pending[-300:]))


def shown(data):
    """The texts of a stretch of the firmware's serial console, without its
    escape sequences (a cursor move parts two texts)."""
    return re.sub(rb'\x1b\[[0-9;=]*[A-Za-z]', b'\n', data)


def choose(p, text, downs=0):
    """Waits for text on the screen, moves down downs items and takes the
    one there."""
    p.until(text)
    settle(p)
    if downs:
        p.type(DOWN * downs)
        settle(p)
    p.type(b'\r')


def key_manager(p):
    """Past the loader's refusal, into the key manager's first menu."""
    choose(p, REFUSED)
    choose(p, COUNTDOWN)     # any key stops its countdown


def ended(vm, timeout=60):
    """Waits for QEMU to end, as the key manager's reboot ends it."""
    try:
        vm.proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise prompt.Hung('the machine did not reboot: ' + repr(vm.prompt.seen[-300:]))


class Stick(unittest.TestCase):
    """The image as firmware, BIOSes and FAT readers see it."""

    def setUp(self):
        uefivm.only_marked(self)

    def test_partition_and_boot_program(self):
        data = read(ZEK_USB)
        self.assertEqual(len(data) % (1 << 20), 0)
        first, count = partition(ZEK_USB)
        self.assertEqual((first, first + count), (2048, len(data) // 512))
        self.assertEqual(data[0x1BE + 4], 0x0E)       # FAT16, read by LBA
        self.assertEqual(data[510:512], b'\x55\xAA')
        info = mtools('minfo', '-i', volume(ZEK_USB), '::').decode()
        self.assertIn('hidden sectors: 2048', info)
        self.assertIn('physical drive id: 0x80', info)
        # The same program as the floppy's in the reserved sectors; only the
        # parameter blocks differ.
        boot = data[first * 512:]
        reserved = struct.unpack_from('<H', boot, 0x0E)[0]
        floppy = read(ZEK_BOOT)
        self.assertEqual(struct.unpack_from('<H', floppy, 0x0E)[0], reserved)
        self.assertEqual(boot[:3] + boot[0x3E:reserved * 512],
                         floppy[:3] + floppy[0x3E:reserved * 512])
        self.assertEqual(boot[0x36:0x3E], b'FAT16   ')

    def test_files(self):
        names = mtools('mdir', '-/', '-b', '-i', volume(ZEK_USB), '::').decode().split()
        boot = sorted(f'::/EFI/BOOT/{kind}{arch}.EFI' for arch in LOADERS
                      for kind in ('BOOT', 'GRUB', 'MM'))
        self.assertEqual(sorted(names), sorted([
            '::/EFI/', '::/EFI/BOOT/', *boot, '::/ZEK.CER', '::/ZEK.COM', '::/ZEK.EFI',
            '::/ZEK.TXT']))
        files = [('ZEK.CER', ZEK_CER), ('ZEK.TXT', ZEK_TXT)]
        for arch, (shim, manager, _) in LOADERS.items():
            files += [(f'EFI/BOOT/BOOT{arch}.EFI', shim), (f'EFI/BOOT/MM{arch}.EFI', manager)]
        for name, path in files:
            with self.subTest(name=name):
                self.assertEqual(stick_file(ZEK_USB, name), read(path))

    def test_the_key_is_told_apart(self):
        # The name of the build's certificate holds the day its key was
        # made and the start of the SHA-256 of its public key; ZEK.SHA1
        # beside the stick gives the name and the SHA-1 fingerprint of
        # ZEK.CER, which the key manager shows.
        cer = read(ZEK_CER)
        public = subprocess.run(
            'openssl x509 -inform DER -pubkey -noout | openssl pkey -pubin -outform DER',
            shell=True, input=cer, capture_output=True, check=True).stdout
        subject = subprocess.run(['openssl', 'x509', '-inform', 'DER', '-noout', '-subject'],
                                 input=cer, capture_output=True, check=True).stdout.decode()
        self.assertRegex(subject, r'^subject=CN = ZEK 3 build key \d{4}-\d\d-\d\d %s\n$'
                         % hashlib.sha256(public).hexdigest()[:8],
                         'a key made before keys were named? A build directory keeps its '
                         'key: a fresh one makes a new key')
        fingerprint = ':'.join('%02X' % b for b in hashlib.sha1(cer).digest())
        with open(os.path.join(os.path.dirname(ZEK_CER), 'ZEK.SHA1')) as f:
            self.assertEqual(f.read(), subject + 'sha1 Fingerprint=' + fingerprint + '\n')

    def test_signed_programs(self):
        # Signed with the key of ZEK.CER; each with its generation table and
        # every section with data of its own in the file, as the loader
        # wants them.
        work = tempfile.mkdtemp(prefix='zek-secure-')
        self.addCleanup(shutil.rmtree, work, True)
        cert = os.path.join(work, 'zek.pem')
        subprocess.run(['openssl', 'x509', '-inform', 'DER', '-in', ZEK_CER, '-out', cert],
                       check=True)
        for name in ('EFI/BOOT/GRUBX64.EFI', 'EFI/BOOT/GRUBIA32.EFI', 'EFI/BOOT/GRUBAA64.EFI',
                     'ZEK.EFI'):
            with self.subTest(name=name):
                program = stick_file(ZEK_USB, name)
                path = os.path.join(work, 'program.efi')
                with open(path, 'wb') as f:
                    f.write(program)
                checked = subprocess.run(['sbverify', '--cert', cert, path],
                                         capture_output=True)
                self.assertEqual(checked.returncode, 0, checked)
                pe = struct.unpack_from('<I', program, 0x3C)[0]
                headers = struct.unpack_from('<I', program, pe + 24 + 60)[0]
                count, optional = struct.unpack_from('<H12xH', program, pe + 6)
                for i in range(count):
                    at = pe + 24 + optional + 40 * i
                    raw, offset = struct.unpack_from('<II', program, at + 16)
                    self.assertGreater(raw, 0, program[at:at + 8])
                    self.assertGreaterEqual(offset, headers, program[at:at + 8])
                rows = sections(program)['.sbat'].rstrip(b'\0').decode().splitlines()
                self.assertEqual(rows[0], SBAT_HEADER)
                self.assertEqual(len(rows), 2, rows)
                fields = rows[1].split(',')
                self.assertEqual(fields[:5], ['zek', '1', 'ZEK', 'zek', '3'])
                self.assertEqual(len(fields), 6, fields)
        # The second stage is the boot form, of each processor.
        for arch, (_, _, program) in LOADERS.items():
            with self.subTest(arch=arch):
                self.assertEqual(
                    sections(stick_file(ZEK_USB, f'EFI/BOOT/GRUB{arch}.EFI'))['.text'],
                    sections(read(program))['.text'])

    def test_every_text_is_in_the_manual(self):
        # The master boot record's texts, and the screens the manual walks
        # through.
        record = read(ZEK_USB)[:0x1B8]
        runs = [r.decode() for r in re.findall(rb'[\x20-\x7e]{12,}', record)]
        manual = ' '.join(read(ZEK_TXT).decode('ascii').split())
        self.assertEqual(len(runs), 3, runs)
        for text in runs + [t.decode() for t in ENROL_TEXTS + REMOVE_TEXTS]:
            with self.subTest(text=text):
                self.assertTrue(' '.join(text.split()) in manual, text)


class BootTest(unittest.TestCase):

    def setUp(self):
        uefivm.only_marked(self)
        self.dir = tempfile.mkdtemp(prefix='zek-secure-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def variables(self, certificate=None):
        """A fresh copy of the vendor keys' variables; with the certificate
        enrolled as the key manager enrols it, when given."""
        path = os.path.join(self.dir, 'vars.fd')
        shutil.copyfile(uefivm.VENDOR_VARS, path)
        if certificate:
            varstore.enrol(path, certificate)
        return path

    def boot(self, variables, image=ZEK_USB, disks=(), secure=True):
        vm = uefivm.Boot(image, disks, variables=variables, secure=secure)
        self.addCleanup(vm.close)
        return vm

    def runs(self, vm, data_disk=None):
        """At the prompt: the start text, then command lines against
        build/zek on a copy of the stick (and of the data disk); the stick
        is the drive after the data disk."""
        start = vm.prompt.start()
        self.assertIn(UEFI_START, start)
        host = {}
        if data_disk:
            host[1] = shutil.copy(data_disk, os.path.join(self.dir, 'host-data'))
        stick = len(host) + 1
        host[stick] = shutil.copy(ZEK_USB, os.path.join(self.dir, 'host-stick'))
        self.assertIn(f'Started from drive {stick}.'.encode(), start)
        lines = ['0', f'-v -b 800 -n 2 {stick} read', f'-v -b 3FFF -n 2 {stick} read']
        if data_disk:
            lines += ['-v -b 10 -n 3 1 sign', '-v -b F -n 5 1 read']
        for line in lines:
            with self.subTest(line=line):
                self.assertEqual(vm.prompt.run(line), prompt.host(ZEK_HOST, line.split(), host))


class SecureBoot(BootTest):

    @uefivm.on('aa64')
    def test_enrolment_through_the_key_manager(self):
        variables = self.variables()
        vm = self.boot(variables)
        p = vm.prompt
        key_manager(p)
        choose(p, b'Enroll hash from disk', downs=1)   # Enroll key from disk
        choose(p, b'ZEKUSB')                           # the stick's volume
        p.until(b'Remember to make sure it is a genuine key before Enrolling it')
        settle(p)
        names = re.findall(rb'[A-Z0-9]{1,8}(?:\.[A-Z0-9]{1,3}|/)', shown(p.pending))
        names = list(dict.fromkeys(names))
        self.assertIn(b'ZEK.CER', names)
        p.type(DOWN * names.index(b'ZEK.CER'))
        settle(p)
        p.type(b'\r')
        choose(p, b'[Enroll MOK]', downs=1)            # Continue
        choose(p, b'Enroll the key(s)?', downs=1)      # Yes
        choose(p, b'Reboot')
        ended(vm)
        texts = shown(p.seen)
        for text in ENROL_TEXTS:
            self.assertIn(text, texts)
        # What the key manager wrote is what the tests' editor writes.
        got = varstore.found(variables)[('MokList', varstore.SHIM_GUID)]
        self.assertEqual(got, (varstore.NV | varstore.BS, varstore.mok_list(read(ZEK_CER))))
        vm.close()
        self.assertNotIn(UEFI_START, p.seen)
        # Started again with the same variables: the prompt.
        self.runs(self.boot(variables))

    # AAVMF with the vendor keys, through ARM64's loader.
    @uefivm.on('aa64')
    def test_enrolled_beforehand(self):
        disk = images.pattern(os.path.join(self.dir, 'data'), 300 * 512, 1)
        vm = self.boot(self.variables(read(ZEK_CER)), disks=[Disk(disk)])
        self.runs(vm, disk)

    @uefivm.on('aa64')
    def test_another_key_is_refused(self):
        # The same boot form signed with a key that is not enrolled: the
        # loader refuses it and hands over to the key manager.
        key, cert = os.path.join(self.dir, 'other.key'), os.path.join(self.dir, 'other.crt')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-sha256', '-nodes',
                        '-days', '30', '-subj', '/CN=not ZEK/', '-addext',
                        'extendedKeyUsage=codeSigning', '-keyout', key, '-out', cert],
                       check=True, capture_output=True)
        arch = uefivm.ARCH.upper()
        signed = os.path.join(self.dir, f'GRUB{arch}.EFI')
        subprocess.run(['sbsign', '--key', key, '--cert', cert, '--output', signed,
                        LOADERS[arch][2]], check=True, capture_output=True)
        image = os.path.join(self.dir, 'other.img')
        shutil.copyfile(ZEK_USB, image)
        mtools('mcopy', '-o', '-i', volume(image), signed, f'::EFI/BOOT/GRUB{arch}.EFI')
        vm = self.boot(self.variables(read(ZEK_CER)), image=image)
        choose(vm.prompt, REFUSED)
        vm.prompt.until(COUNTDOWN)
        self.assertNotIn(b'ZEK boot disk', vm.prompt.seen)

    def test_removal_through_the_key_manager(self):
        # The request to delete the key, as a Linux system's mokutil makes it
        # with the password: the key manager asks for it, and the key is gone.
        variables = self.variables(read(ZEK_CER))
        request = varstore.mok_list(read(ZEK_CER))
        every = varstore.NV | varstore.BS | varstore.RT
        varstore.add(variables, 'MokDel', varstore.SHIM_GUID, every, request)
        varstore.add(variables, 'MokDelAuth', varstore.SHIM_GUID, every,
                     hashlib.sha256(request + PASSWORD.encode('utf-16-le')).digest())
        vm = self.boot(variables)
        p = vm.prompt
        choose(p, COUNTDOWN)
        choose(p, b'Enroll hash from disk', downs=1)   # Delete MOK
        choose(p, b'[Delete MOK]', downs=1)            # Continue
        choose(p, b'Delete the key(s)?', downs=1)      # Yes
        p.until(b'Password:')
        settle(p)
        p.type(PASSWORD.encode() + b'\r')
        choose(p, b'Reboot')
        ended(vm)
        texts = shown(p.seen)
        for text in REMOVE_TEXTS:
            self.assertIn(text, texts)
        self.assertNotIn(('MokList', varstore.SHIM_GUID), varstore.found(variables))


class SecureBootOff(BootTest):

    # Through the loader of IA32 and of ARM64, which start the second stage
    # unchecked.
    @uefivm.on('ia32', 'aa64')
    def test_plain_firmware(self):
        disk = images.pattern(os.path.join(self.dir, 'data'), 300 * 512, 2)
        vm = self.boot(None, disks=[Disk(disk)], secure=False)
        self.runs(vm, disk)


class Bios(unittest.TestCase):
    """The stick as the first hard disk: the BIOS prompt."""

    def setUp(self):
        uefivm.only_marked(self)

    def check(self, vm):
        self.assertEqual(vm.prompt.start(), prompt.start_text(0x80, vm.drives()))
        host = {1: ZEK_USB}
        for line in ('0', '-v -b 800 -n 2 1 read', '-v -b 3FFF -n 2 1 read'):
            with self.subTest(line=line):
                self.assertEqual(vm.prompt.run(line), prompt.host(ZEK_HOST, line.split(), host))

    def test_seabios(self):
        from zektest import bootvm
        with bootvm.Session(ZEK_USB, boot='disk') as vm:
            self.check(vm)

    def test_bochs(self):
        from zektest import bochs
        with bochs.Session(ZEK_USB, boot='disk') as vm:
            self.check(vm)

    def test_seabios_as_the_eighth_disk(self):
        # Started as unit 87h by a disk whose INT 13h hook fails each read
        # of the stick that does not follow a reset: the record, as the boot
        # sector after it, resets the disk before it reads again.
        from zektest import bootvm
        from zektest import machine
        work = tempfile.mkdtemp(prefix='zek-secure-')
        self.addCleanup(shutil.rmtree, work, True)
        disks = [machine.Disk(images.pattern(os.path.join(work, f'd{n}'), 100 * 512, n))
                 for n in range(2, 8)]
        with bootvm.Session(ZEK_USB, disks, chain=0x87) as vm:
            self.assertEqual(vm.prompt.start(), prompt.start_text(0x87, vm.drives()))
            self.assertEqual(vm.prompt.run('8'), prompt.host(ZEK_HOST, ['8'], {8: ZEK_USB}))

    def test_boot_record_reads_again_or_stops_with_its_reason(self):
        # A first read of the partition's boot sector that fails is tried
        # again. A partition table without an active entry, a partition
        # without a boot sector, and one whose boot sector cannot be read at
        # all: the record's line on the screen, and nothing on the serial
        # line.
        from zektest import bootvm
        from zektest import machine
        data = read(ZEK_USB)
        work = tempfile.mkdtemp(prefix='zek-secure-')
        self.addCleanup(shutil.rmtree, work, True)
        first = partition(ZEK_USB)[0] * 512
        lost = 'ZEK finds no boot partition on this disk.'
        cases = [  # name, bytes changed, failing reads, their once, the line
            ('read once', {}, (first // 512,), True, None),
            ('inactive', {0x1BE: b'\0'}, (), False, lost),
            ('unsigned', {first + 510: b'\0\0'}, (), False, lost),
            ('unreadable', {}, (first // 512,), False,
             'ZEK cannot read the rest of its boot disk.'),
        ]
        for name, changes, errors, once, want in cases:
            with self.subTest(case=name):
                image = bytearray(data)
                for at, value in changes.items():
                    image[at:at + len(value)] = value
                path = os.path.join(work, name)
                with open(path, 'wb') as f:
                    f.write(image)
                errors = machine.Disk(None, read_errors=errors, once=once)
                with bootvm.Session(path, boot='disk', boot_errors=errors) as vm:
                    if want is None:
                        self.assertEqual(vm.prompt.start(), prompt.start_text(0x80, vm.drives()))
                        continue
                    end = time.monotonic() + 30
                    while want not in vm.screen() and time.monotonic() < end:
                        time.sleep(0.2)
                    self.assertIn(want, vm.screen())
                    self.assertEqual(vm.prompt.seen + vm.prompt.read_some(0.2), b'')

if __name__ == '__main__':
    unittest.main()
