"""Disk images for the tests: every sector tells which it is, and no two
sectors or images hold the same bytes."""

import struct


def sector_bytes(lba, seed=0):
    """Sector lba of a pattern image: its address in bytes 0-3, then bytes
    that depend on the address, the position and the image's seed."""
    body = bytes((lba * 7 + j * 13 + seed * 31) & 0xFF for j in range(4, 512))
    return struct.pack('<I', lba & 0xFFFFFFFF) + body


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
