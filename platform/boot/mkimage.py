#!/usr/bin/env python3
"""Lays out the boot image: a 1.44 MB FAT12 floppy whose reserved sectors
hold the boot program (its first sector the boot sector), and whose files
are the ones named: ZEK.COM, the manual ZEK.TXT, ZEK.EFI and the UEFI boot
program EFI/BOOT/BOOTX64.EFI. DOS, mtools and every other FAT reader see an
ordinary floppy; a BIOS boots the program in the reserved sectors, UEFI
firmware the one in EFI/BOOT.

usage: mkimage.py PROGRAM DATE OUTPUT NAME=FILE...
  PROGRAM  the linked boot program, with a hole for the parameter block
  DATE     YYYY-MM-DD, the date the files, directories and label carry
  NAME     where FILE goes on the floppy, directories split by /
"""
import struct
import sys

SECTOR = 512
SECTORS = 2880                  # 80 cylinders, 2 heads, 18 sectors a track
PER_TRACK, HEADS = 18, 2
FATS, FAT_SECTORS = 2, 9
ROOT_ENTRIES = 224
MEDIA = 0xF0
BPB_START, BPB_END = 3, 0x3E    # the hole the boot sector leaves
MOST_RESERVED = 128             # what the loader can put in one segment
LABEL = b'ZEKBOOT    '


def fat_date(text):
    year, month, day = (int(x) for x in text.split('-'))
    return (year - 1980) << 9 | month << 5 | day


def parameter_block(reserved, date):
    """OEM name, BIOS parameter block and extended block, offsets 3-3Dh."""
    return (b'ZEK3BOOT'
            + struct.pack('<HBHBHHBHHHII', SECTOR, 1, reserved, FATS,
                          ROOT_ENTRIES, SECTORS, MEDIA, FAT_SECTORS,
                          PER_TRACK, HEADS, 0, 0)
            + struct.pack('<BBBI', 0, 0, 0x29, 0x20000000 | date)
            + LABEL + b'FAT12   ')


def short_name(name):
    """An 8.3 name as a directory entry holds it."""
    base, _, ext = name.partition('.')
    return base.ljust(8).encode() + ext.ljust(3).encode()


DIRECTORY, ARCHIVE, VOLUME = 0x10, 0x20, 0x08


def entry(name, attributes, date, cluster, size):
    """A directory entry, name as short_name gives it: created, last used
    and written on date, at midnight."""
    return struct.pack('<11sBBBHHHHHHHI', name, attributes, 0, 0, 0, date,
                       date, 0, 0, date, cluster, size)


def fat12(chains, clusters):
    """The FAT for files in the given runs of clusters (first, count)."""
    values = [0xF00 | MEDIA, 0xFFF] + [0] * clusters
    for first, count in chains:
        for c in range(first, first + count):
            values[c] = c + 1 if c < first + count - 1 else 0xFFF
    if len(values) % 2:
        values.append(0)
    table = bytearray()
    for a, b in zip(values[::2], values[1::2]):
        table += bytes((a & 0xFF, (a >> 8) | (b & 0xF) << 4, b >> 4))
    assert len(table) <= FAT_SECTORS * SECTOR
    return bytes(table).ljust(FAT_SECTORS * SECTOR, b'\0')


class Directory:
    """A directory's entries, and the cluster it takes (0 for the root)."""

    def __init__(self, cluster, parent, date):
        self.cluster = cluster
        self.entries = bytearray()
        self.subdirectories = {}
        if cluster:
            self.entries += entry(b'.          ', DIRECTORY, date, cluster, 0)
            self.entries += entry(b'..         ', DIRECTORY, date, parent, 0)


def image(program, files, date_text):
    if len(program) < SECTOR or program[510:512] != b'\x55\xAA':
        sys.exit('mkimage: the program does not start with a boot sector')
    if any(program[BPB_START:BPB_END]):
        sys.exit('mkimage: the boot sector has no room for the parameter block')
    reserved = -(-len(program) // SECTOR)
    if reserved > MOST_RESERVED:
        sys.exit(f'mkimage: the program takes {reserved} sectors, more than '
                 f'the {MOST_RESERVED} the loader reads')
    date = fat_date(date_text)
    root_sectors = ROOT_ENTRIES * 32 // SECTOR
    data_start = reserved + FATS * FAT_SECTORS + root_sectors
    clusters = SECTORS - data_start

    # Clusters are one sector each, handed out in the order the files and
    # the directories that hold them come; a directory takes one.
    root = Directory(0, 0, date)
    root.entries += entry(LABEL, VOLUME, date, 0, 0)
    contents, chains = {}, []
    free = [2]

    def take(count):
        first = free[0]
        free[0] += count
        if count:
            chains.append((first, count))
        return first

    for name, content in files:
        *path, leaf = name.split('/')
        where = root
        for part in path:
            if part not in where.subdirectories:
                sub = Directory(take(1), where.cluster, date)
                where.entries += entry(short_name(part), DIRECTORY, date, sub.cluster, 0)
                where.subdirectories[part] = sub
            where = where.subdirectories[part]
        count = -(-len(content) // SECTOR)
        cluster = take(count) if count else 0
        where.entries += entry(short_name(leaf), ARCHIVE, date, cluster, len(content))
        if count:
            contents[cluster] = content

    def gather(d):
        if d.cluster:
            if len(d.entries) > SECTOR:
                sys.exit('mkimage: a directory holds more than one sector of entries')
            contents[d.cluster] = bytes(d.entries)
        for sub in d.subdirectories.values():
            gather(sub)
    gather(root)
    if len(root.entries) > ROOT_ENTRIES * 32:
        sys.exit('mkimage: the root directory is full')
    if free[0] - 2 > clusters:
        sys.exit('mkimage: the files do not fit on the floppy')
    data = bytearray((free[0] - 2) * SECTOR)
    for cluster, content in contents.items():
        at = (cluster - 2) * SECTOR
        data[at:at + len(content)] = content

    boot = bytearray(program.ljust(reserved * SECTOR, b'\0'))
    boot[BPB_START:BPB_END] = parameter_block(reserved, date)
    fat = fat12(chains, clusters)
    out = (bytes(boot) + fat * FATS
           + bytes(root.entries).ljust(root_sectors * SECTOR, b'\0') + bytes(data))
    return out.ljust(SECTORS * SECTOR, b'\0')


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    program, date, output = sys.argv[1:4]

    def read(path):
        with open(path, 'rb') as f:
            return f.read()
    files = []
    for arg in sys.argv[4:]:
        name, sep, path = arg.partition('=')
        if not sep:
            sys.exit(__doc__)
        files.append((name, read(path)))
    out = image(read(program), files, date)
    with open(output, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
