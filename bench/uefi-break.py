#!/usr/bin/env python3
"""Times Ctrl-C in the UEFI Shell of OVMF under QEMU: a sign of a large
virtio disk with dots, to the console or to a file, gets 03h on the serial
line after a while; timed is how long after it the Shell's next line comes
(its prompt, or the script's line after the program), and counted the bytes
that arrive meanwhile. One boot for each run.

    uefi-break.py ZEK.EFI RUNS
"""
import os
import queue
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from zektest import uefivm

JOBS = {'console': 'zek.efi -v -n 200000 1 sign',
        'file': 'zek.efi -v -n 200000 1 sign >a fs0:\\O\\S.TXT'}
AFTER = (b'FS0:\\>', b'==after==')


def one(efi, job):
    """Seconds from the 03h to the Shell's next line, and bytes meanwhile."""
    shell = uefivm.Shell(efi)
    try:
        disk = os.path.join(shell.work, 'disk.img')
        with open(disk, 'wb') as f:
            f.truncate(1 << 30)
        script = ['@echo -off', 'fs0:', 'echo ==go==', job, 'echo ==after==', 'reset -s']
        proc, serial, _ = shell.start([uefivm.Disk(disk)], '\n'.join(script) + '\n')
        serial.expect(b'==go==', 60)
        time.sleep(1.5)
        at = len(serial.text)
        serial.type(b'\x03')
        sent = time.monotonic()
        while not any(a in serial.text[at:] for a in AFTER):
            try:
                serial.text += serial.chunks.get(timeout=0.001)
            except queue.Empty:
                pass
            if time.monotonic() - sent > 60:
                raise TimeoutError('no line from the Shell after the break')
        took = time.monotonic() - sent
        got = min(serial.text.find(a, at) for a in AFTER if a in serial.text[at:]) - at
        if AFTER[0] in serial.text[at:]:
            serial.type(b'reset -s\r')
        shell.finish(proc, serial)
        return took, got
    finally:
        shell.close()


def main():
    efi, runs = sys.argv[1], int(sys.argv[2])
    print('| output to | runs | seconds after 03h: least | most | bytes meanwhile: least | most |')
    print('|---|---|---|---|---|---|')
    for name, job in JOBS.items():
        got = [one(efi, job) for _ in range(runs)]
        times = [t for t, _ in got]
        sizes = [n for _, n in got]
        print(f'| {name} | {runs} | {min(times):.3f} | {max(times):.3f} '
              f'| {min(sizes)} | {max(sizes)} |')


if __name__ == '__main__':
    main()
