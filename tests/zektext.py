"""Texts that ZEK prints whatever the platform, for the Python test suites."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc"))
from mkman import release  # noqa: E402

# The release's number and date, as the build gives them to the program.
BANNER = "ZEK v%s (%s): Kestrova." % release()


def help_lines(maintainer):
    """The twelve lines of the help text, without line ends."""
    return [
        "(* " + BANNER + " *)",
        'author = "' + maintainer + '" .',
        'syntax = "ZEK" { option } drive [ action ] .',
        'option = "-h"      (* show this help and terminate *)',
        '       | "-v"      (* increase verbosity *)',
        '       | "-b" hex  (* set address of first sector *)',
        '       | "-n" hex  (* set sector count *)',
        '       | "-x" hex  (* set value to write *) .',
        'drive  = num       (* set drive number (0..255) *) .',
        'action = "read"    (* read sectors *)',
        '       | "write"   (* write value to sectors *)',
        '       | "sign"    (* write sector addresses to sectors *) .',
    ]


def lines(*texts):
    """Lines as ZEK prints them, each ended by CR LF."""
    return b"".join(t.encode() + b"\r\n" for t in texts)


def dump(sector, data):
    """The dump line of a sector read at -v, without its line end."""
    return "%08X:" % sector + "".join(" %02X" % b for b in data[:16])


def signed(sector):
    """What sign writes into a sector: its address, lowest byte first."""
    return sector.to_bytes(4, "little") + bytes(508)


def listing(drive, sectors):
    """The listing line of a drive, without its line end."""
    return "Drive %d len %d = %XH" % (drive, sectors, sectors)


if __name__ == "__main__":
    print(BANNER)  # for the shell suites
