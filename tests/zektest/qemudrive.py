"""The -drive value of a raw image for QEMU, shared by the SeaBIOS and the
OVMF suites: the image itself, or a blkdebug source over it that fails the
chosen reads, writes and cache flushes with EIO, and errors reported to the
guest rather than stopping the machine."""

import os


def rules(disk):
    """The blkdebug rules of a disk: its read_errors and write_errors
    sectors, a failing flush when flush_fails is set, each every time or only
    the first time when once is set."""
    found = [f'event = "read_aio"\nsector = "{s}"' for s in disk.read_errors]
    found += [f'event = "write_aio"\nsector = "{s}"' for s in disk.write_errors]
    if getattr(disk, 'flush_fails', False):
        found.append('event = "flush_to_os"\niotype = "flush"')
    once = 'once = "on"\n' if getattr(disk, 'once', False) else ''
    return [f'[inject-error]\n{r}\nerrno = "5"\n{once}\n' for r in found]


def source(work, n, disk):
    """The image itself, or a blkdebug source over it (its rules in work,
    named after the disk's number n) when errors are wanted."""
    wanted = rules(disk)
    if not wanted:
        return disk.path
    name = os.path.join(work, f'rules{n}.conf')
    with open(name, 'w') as f:
        f.writelines(wanted)
    return f'blkdebug:{name}:{disk.path}'


def drive(work, n, disk):
    """The -drive value for disk n, without its interface."""
    return (f'file={source(work, n, disk)},format=raw,'
            'rerror=report,werror=report')
