#!/usr/bin/env python3
"""Times ZEK.EFI on a virtio disk in the UEFI Shell under QEMU and OVMF
beside the least work the firmware allows (bench/bare-efi.cpp), all in one
boot: a read of the disk (ZEK one block per sector, the bare loop 1 MiB per
call) and a write and a sign (both one block per call). Each run is timed
by the lines that the Shell echoes on the serial line around it.

    uefi.py ZEK.EFI BARE.EFI MIB RUNS
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from zektest import uefivm


def main():
    zek, bare, mib, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    count = '%X' % (mib * 2048)
    jobs = {'bare start': 'bare.efi r 0', 'zek start': 'zek.efi -n 0 1 read',
            'bare read': f'bare.efi r {mib}', 'zek read': f'zek.efi -n {count} 1 read',
            'bare write': f'bare.efi w {mib}', 'zek write': f'zek.efi -n {count} 1 write',
            'zek sign': f'zek.efi -n {count} 1 sign'}
    script = ['@echo -off', 'fs0:']
    order = [name for _ in range(runs) for name in jobs]
    for i, name in enumerate(order):
        script += [f'echo ==start {i}==', f'{jobs[name]} >a fs0:\\O\\{i}.TXT',
                   f'echo ==end {i} %lasterror%==']
    script.append('reset -s')
    shell = uefivm.Shell(zek, timeout=3600)
    try:
        disk = os.path.join(shell.work, 'disk.img')
        with open(disk, 'wb') as f:
            f.truncate(mib << 20)
        proc, serial, _ = shell.start([uefivm.Disk(disk)], '\n'.join(script) + '\n',
                                      extra=[(bare, 'BARE.EFI')])
        best = {}
        for i, name in enumerate(order):
            serial.expect(f'==start {i}=='.encode(), 3600)
            t0 = time.monotonic()
            serial.expect(f'==end {i} 0x0=='.encode(), 3600)
            t = time.monotonic() - t0
            best[name] = min(best.get(name, t), t)
        shell.finish(proc, serial)
    finally:
        shell.close()
    # Starting a program from the Shell (loading it, opening the file of
    # its output) is part of every run: shown apart, and taken off in the
    # last column.
    print(f'| {mib} MiB on virtio-blk | least work | ZEK.EFI | ZEK / least | less the start |')
    print('|---|---|---|---|---|')
    for what in ('start', 'read', 'write', 'sign'):
        least = best['bare ' + ('write' if what == 'sign' else what)]
        ours = best['zek ' + what]
        rest = ''
        if what != 'start':
            bare_work = least - best['bare start']
            rest = '%.2f' % ((ours - best['zek start']) / bare_work) if bare_work > 0 else '-'
        print(f'| {what} | {least:.3f} | {ours:.3f} | {ours / least:.2f} | {rest} |')


if __name__ == '__main__':
    main()
