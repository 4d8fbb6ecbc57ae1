"""Disk images for the tests: every sector tells which it is, and no two
sectors or images hold the same bytes."""

import functools
import os
import struct


# SHIFT[k] adds k to every byte, modulo 256.
SHIFT = [bytes((i + k) & 0xFF for i in range(256)) for k in range(256)]


@functools.lru_cache(maxsize=None)
def base(seed):
    return bytes((j * 13 + seed * 31) & 0xFF for j in range(4, 512))


def sector_bytes(lba, seed=0):
    """Sector lba of a pattern image: its address in bytes 0-3, then bytes
    that depend on the address, the position and the image's seed."""
    return struct.pack('<I', lba & 0xFFFFFFFF) + base(seed).translate(
        SHIFT[lba * 7 & 0xFF])


def pattern(path, size, seed=0):
    """A pattern image of size bytes (the last sector may be partial)."""
    with open(path, 'wb') as f:
        for lba in range(-(-size // 512)):
            f.write(sector_bytes(lba, seed)[:size - lba * 512])
    return path


def sparse(path, size):
    """An image of size bytes that takes no room: all zeros."""
    with open(path, 'wb') as f:
        f.truncate(size)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def at(data, lba):
    """Sector lba of an image's bytes."""
    return data[lba * 512:lba * 512 + 512]


def for_table(directory, side, table):
    """The images of a table of (drive, sectors, seed) in directory, named
    side + drive: a pattern image for each seed, a sparse one for None.
    Gives {drive: path}."""
    paths = {}
    for drive, sectors, seed in table:
        path = os.path.join(directory, f'{side}{drive}')
        if seed is None:
            sparse(path, sectors * 512)
        else:
            pattern(path, sectors * 512, seed)
        paths[drive] = path
    return paths
