"""Mounts the tests' FUSE file system over an image, for the length of a `with`.

    with mounted(faultfs, image, fail_read=[30], direct_io=True) as disk:
        ...   # disk is the path of the served file, disk.daemon its server

The log, when asked for, has a line per read and write the file system
served: "r" or "w", first sector, sectors, and the bytes done or -errno.
"""
import contextlib
import os
import shutil
import subprocess
import tempfile
import time


class Served(str):
    """The path of the served file; .daemon is the process that serves it."""


def _ranges(sectors):
    return ",".join(str(s) if isinstance(s, int) else "%d-%d" % s for s in sectors)


@contextlib.contextmanager
def mounted(faultfs, image, fail_read=(), fail_write=(), write_delay_us=0, direct_io=False,
            fail_fsync=False, short_write=(), log_to=None, read_delay_us=0):
    point = tempfile.mkdtemp(prefix="zekfuse.")
    cmd = [faultfs]
    if fail_read:
        cmd += ["--fail-read", _ranges(fail_read)]
    if fail_write:
        cmd += ["--fail-write", _ranges(fail_write)]
    if short_write:
        cmd += ["--short-write", _ranges(short_write)]
    if log_to:
        cmd += ["--log", log_to]
    if read_delay_us:
        cmd += ["--read-delay", str(read_delay_us)]
    if write_delay_us:
        cmd += ["--write-delay", str(write_delay_us)]
    if direct_io:
        cmd += ["--direct-io"]
    if fail_fsync:
        cmd += ["--fail-fsync"]
    # Its unmount helper says "not mounted" after a clean unmount: kept aside,
    # and shown only when the mount fails.
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen(cmd + [image, point], stderr=log)
    disk = Served(os.path.join(point, "disk"))
    disk.daemon = proc
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(disk):
            if proc.poll() is not None or time.monotonic() > deadline:
                log.seek(0)
                raise RuntimeError("faultfs did not mount on %s: %s" % (point, log.read().decode()))
            time.sleep(0.02)
        yield disk
    finally:
        subprocess.run(["fusermount3", "-u", point], stderr=subprocess.DEVNULL)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(point, ignore_errors=True)
        log.close()
