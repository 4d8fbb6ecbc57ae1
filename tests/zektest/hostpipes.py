"""Pipes for the Linux build's tests, and a watch on what a run opened for
writing."""

import ctypes
import os
import struct


def full_pipe():
    """A pipe whose write end (blocking) cannot take another byte, because
    nobody reads it: (read end, write end)."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    return r, w


_libc = ctypes.CDLL(None, use_errno=True)
IN_CLOSE_WRITE = 0x8


def closes_after_writing(path, action):
    """How many times the file or device at path, opened for writing, was
    closed while action ran: what has udev look at a device again."""
    fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0 or _libc.inotify_add_watch(fd, os.fsencode(path), IN_CLOSE_WRITE) < 0:
        raise OSError(ctypes.get_errno(), "inotify on " + path)
    try:
        action()
        events = 0
        try:
            while part := os.read(fd, 4096):
                at = 0
                while at < len(part):
                    events += 1
                    at += 16 + struct.unpack_from("iIII", part, at)[3]
        except BlockingIOError:
            pass
        return events
    finally:
        os.close(fd)
