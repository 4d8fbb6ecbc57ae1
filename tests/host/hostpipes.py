"""Pipes for the Linux build's tests."""

import os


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
