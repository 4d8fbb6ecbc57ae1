#!/usr/bin/env python3
"""Lays out the boot images. The floppy: a 1.44 MB FAT12 volume whose
reserved sectors hold the boot program (its first sector the boot sector),
and whose files are the ones named, such as ZEK.COM, the manual ZEK.TXT,
ZEK.EFI and the UEFI boot program EFI/BOOT/BOOTX64.EFI. The USB stick
(--mbr): a disk of 8 MiB, a master boot record and one active FAT16
partition from 1 MiB on laid out as the floppy is. DOS, mtools and every
other FAT reader see an ordinary volume; a BIOS boots the program in the
reserved sectors, UEFI firmware the one in EFI/BOOT.

usage: mkimage.py [--mbr RECORD] PROGRAM DATE OUTPUT NAME=FILE...
  RECORD   the linked master boot record, with a hole for the partition table
  PROGRAM  the linked boot program, with a hole for the parameter block
  DATE     YYYY-MM-DD, the date the files, directories and label carry
  NAME     where FILE goes on the volume, directories split by /
"""
import struct
import sys
from dataclasses import dataclass

SECTOR = 512
FATS = 2
BPB_START, BPB_END = 3, 0x3E    # the hole the boot sector leaves
MOST_RESERVED = 128             # what the loader can put in one segment
TABLE = 0x1B8                   # the record's signature and partition table


@dataclass(frozen=True)
class Volume:
    """The shape of a FAT volume of one-sector clusters."""
    sectors: int
    fat_bits: int
    fat_sectors: int
    root_entries: int
    media: int
    per_track: int
    heads: int
    hidden: int                 # sectors of the disk before the volume
    unit: int                   # the BIOS unit it boots from, for DOS
    label: bytes


FLOPPY = Volume(2880, 12, 9, 224, 0xF0, 18, 2, 0, 0x00, b'ZEKBOOT    ')
# The stick's partition: from 1 MiB, where partitioning tools start the
# first one, to the end of 8 MiB; cylinders, heads and sectors as those
# tools count them (255 heads, 63 sectors a track).
DISK_SECTORS = 16384
STICK = Volume(DISK_SECTORS - 2048, 16, 56, 512, 0xF8, 63, 255, 2048, 0x80,
               b'ZEKUSB     ')
FAT16_LBA = 0x0E                # the partition type: FAT16, read by LBA


def fat_date(text):
    year, month, day = (int(x) for x in text.split('-'))
    return (year - 1980) << 9 | month << 5 | day


def parameter_block(v, reserved, date):
    """OEM name, BIOS parameter block and extended block, offsets 3-3Dh."""
    return (b'ZEK3BOOT'
            + struct.pack('<HBHBHHBHHHII', SECTOR, 1, reserved, FATS,
                          v.root_entries, v.sectors, v.media, v.fat_sectors,
                          v.per_track, v.heads, v.hidden, 0)
            + struct.pack('<BBBI', v.unit, 0, 0x29, 0x20000000 | date)
            + v.label + f'FAT{v.fat_bits}'.ljust(8).encode())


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


def fat(v, chains, clusters):
    """The FAT for files in the given runs of clusters (first, count)."""
    last = (1 << v.fat_bits) - 1
    values = [last & ~0xFF | v.media, last] + [0] * clusters
    for first, count in chains:
        for c in range(first, first + count):
            values[c] = c + 1 if c < first + count - 1 else last
    table = bytearray()
    if v.fat_bits == 16:
        table += struct.pack(f'<{len(values)}H', *values)
    else:
        if len(values) % 2:
            values.append(0)
        for a, b in zip(values[::2], values[1::2]):
            table += bytes((a & 0xFF, (a >> 8) | (b & 0xF) << 4, b >> 4))
    assert len(table) <= v.fat_sectors * SECTOR
    return bytes(table).ljust(v.fat_sectors * SECTOR, b'\0')


class Directory:
    """A directory's entries, and the cluster it takes (0 for the root)."""

    def __init__(self, cluster, parent, date):
        self.cluster = cluster
        self.entries = bytearray()
        self.subdirectories = {}
        if cluster:
            self.entries += entry(b'.          ', DIRECTORY, date, cluster, 0)
            self.entries += entry(b'..         ', DIRECTORY, date, parent, 0)


def volume(v, program, files, date_text):
    if len(program) < SECTOR or program[510:512] != b'\x55\xAA':
        sys.exit('mkimage: the program does not start with a boot sector')
    if any(program[BPB_START:BPB_END]):
        sys.exit('mkimage: the boot sector has no room for the parameter block')
    reserved = -(-len(program) // SECTOR)
    if reserved > MOST_RESERVED:
        sys.exit(f'mkimage: the program takes {reserved} sectors, more than '
                 f'the {MOST_RESERVED} the loader reads')
    date = fat_date(date_text)
    root_sectors = v.root_entries * 32 // SECTOR
    data_start = reserved + FATS * v.fat_sectors + root_sectors
    clusters = v.sectors - data_start
    # The cluster count alone makes a volume FAT12 or FAT16 to its readers.
    if (clusters < 4085) != (v.fat_bits == 12):
        sys.exit(f'mkimage: {clusters} clusters do not make a FAT{v.fat_bits} volume')

    # Clusters are one sector each, handed out in the order the files and
    # the directories that hold them come; a directory takes one.
    root = Directory(0, 0, date)
    root.entries += entry(v.label, VOLUME, date, 0, 0)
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
    if len(root.entries) > v.root_entries * 32:
        sys.exit('mkimage: the root directory is full')
    if free[0] - 2 > clusters:
        sys.exit('mkimage: the files do not fit on the volume')
    data = bytearray((free[0] - 2) * SECTOR)
    for cluster, content in contents.items():
        at = (cluster - 2) * SECTOR
        data[at:at + len(content)] = content

    boot = bytearray(program.ljust(reserved * SECTOR, b'\0'))
    boot[BPB_START:BPB_END] = parameter_block(v, reserved, date)
    table = fat(v, chains, clusters)
    out = (bytes(boot) + table * FATS
           + bytes(root.entries).ljust(root_sectors * SECTOR, b'\0') + bytes(data))
    return out.ljust(v.sectors * SECTOR, b'\0')


def chs(lba, v):
    """A partition entry's cylinder, head and sector bytes for lba."""
    cylinder, sector = divmod(lba, v.heads * v.per_track)
    head, sector = divmod(sector, v.per_track)
    cylinder = min(cylinder, 1023)
    return bytes((head, sector + 1 | cylinder >> 8 << 6, cylinder & 0xFF))


def disk(record, part, date_text):
    """The stick: the master boot record, the gap before the partition, and
    the partition."""
    v = STICK
    if len(record) != SECTOR or record[510:512] != b'\x55\xAA':
        sys.exit('mkimage: the boot record is not one boot sector')
    if any(record[TABLE:510]):
        sys.exit('mkimage: the boot record has no room for the partition table')
    first, last = v.hidden, v.hidden + v.sectors - 1
    entry = (b'\x80' + chs(first, v) + bytes((FAT16_LBA,)) + chs(last, v)
             + struct.pack('<II', first, v.sectors))
    mbr = (record[:TABLE] + struct.pack('<IH', 0x20000000 | fat_date(date_text), 0)
           + entry.ljust(64, b'\0') + record[510:])
    return mbr.ljust(v.hidden * SECTOR, b'\0') + part


def main():
    args = sys.argv[1:]
    record = None
    if args[:1] == ['--mbr'] and len(args) > 1:
        with open(args[1], 'rb') as f:
            record = f.read()
        args = args[2:]
    if len(args) < 4:
        sys.exit(__doc__)
    program, date, output = args[:3]

    def read(path):
        with open(path, 'rb') as f:
            return f.read()
    files = []
    for arg in args[3:]:
        name, sep, path = arg.partition('=')
        if not sep:
            sys.exit(__doc__)
        files.append((name, read(path)))
    if record is None:
        out = volume(FLOPPY, read(program), files, date)
    else:
        out = disk(record, volume(STICK, read(program), files, date), date)
    with open(output, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
