"""Texts that ZEK prints whatever the platform: the one place the tests take
them from. The Python suites import this module; the C++ tests include the
header that `python3 tests/zektest/text.py --header FILE` makes of it."""
import os
import sys

if not __package__:  # run as a script, for the C++ tests' header
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from zektest.doc import mkman  # noqa: E402

release = mkman.release

# The build's settings appear by the names the manual's source gives them.
BANNER_TEXT = "ZEK v@ZEK_VERSION@ (@ZEK_DATE@): Kestrova."

HELP_TEXT = [
    "(* @BANNER@ *)",
    'author = "@ZEK_MAINTAINER@" .',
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

# A refused command line: the message and the argument as the parser held
# it, then the pointer to the help.
USAGE = ['ERROR: %s: "%s"', 'Try "ZEK -?" for help.']
UNKNOWN_OPTION = "Unknown option"
INVALID_SECTOR = "Invalid sector number"
INVALID_VALUE = "Invalid value"
EXPECTED_DRIVE = "Expected drive number"
INVALID_DRIVE = "Invalid drive number"
INVALID_ACTION = "Invalid action"
UNEXPECTED_ARGUMENT = "Unexpected argument"

# The record of the command line that -v -v shows, field by field; the hex
# fields are given as their digits.
RECORD = ["Config.data:", " vrb %u", " drv %u", " act %u", " beg %s", " cnt %s", " val %s",
          " wid %u"]

# The lines of a run, as printf formats: %u decimal, %X hex without leading
# zeros, %08X eight hex digits.
LISTING = "Drive %u len %u = %XH"
NO_DRIVE = "Drive %u does not exist"
DRIVE_ABOVE_EIGHT = "Invalid drive number %u"
NOT_IMPLEMENTED = "Action not implemented"
READ_ERROR = "Read error for drive %u at sector %08X"
WRITE_ERROR = "Write error for drive %u at sector %08X"
# The disk layer's: drive, sector/length, count; a failed call adds the
# carry, the status and the count moved; a buffer too small its size and
# offset in place of those.
READ_BEYOND = "BDrvs.DoRd.Err1: %u %u/%u %u"
WRITE_BEYOND = "BDrvs.DoWr.Err1: %u %u/%u %u"
READ_FAILED = "BDrvs.DoRd.Err2: %u %u/%u %u %u %u %u"
WRITE_FAILED = "BDrvs.DoWr.Err2: %u %u/%u %u %u %u %u"
READ_BUFFER = "BDrvs.Read.Err: %u %u/%u %u %u %u"
WRITE_BUFFER = "BDrvs.Write.Err: %u %u/%u %u %u %u"

# The texts the header gives the C++ tests, in its order.
_FOR_CXX = ["BANNER_TEXT", "HELP_TEXT", "USAGE", "UNKNOWN_OPTION", "INVALID_SECTOR",
            "INVALID_VALUE", "EXPECTED_DRIVE", "INVALID_DRIVE", "INVALID_ACTION",
            "UNEXPECTED_ARGUMENT", "RECORD", "LISTING", "NO_DRIVE", "DRIVE_ABOVE_EIGHT", "NOT_IMPLEMENTED",
            "READ_ERROR", "WRITE_ERROR", "READ_BEYOND", "WRITE_BEYOND", "READ_FAILED",
            "WRITE_FAILED", "READ_BUFFER", "WRITE_BUFFER"]


def _fill(text, settings):
    for name, value in settings:
        text = text.replace(name, value)
    return text


# The release's number and date, as the build gives them to the program.
_VERSION, _DATE = release()
BANNER = _fill(BANNER_TEXT, [("@ZEK_VERSION@", _VERSION), ("@ZEK_DATE@", _DATE)])


def help_lines(maintainer):
    """The twelve lines of the help text, without line ends."""
    return [_fill(t, [("@BANNER@", BANNER), ("@ZEK_MAINTAINER@", maintainer)]) for t in HELP_TEXT]


def usage(message, arg):
    """The two lines of a refused command line, each ended by CR LF."""
    return lines(USAGE[0] % (message, arg), USAGE[1])


def record(vrb, drv, act, beg, cnt, val, wid):
    """The lines of the record, without line ends."""
    return [RECORD[0]] + [f % v for f, v in zip(RECORD[1:], (vrb, drv, act, beg, cnt, val, wid))]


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
    return LISTING % (drive, sectors, sectors)


def _cxx_string(text):
    """A C string literal of text, the build's settings left to its macros."""
    quoted = '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return _fill(quoted, [("@BANNER@", _fill(BANNER_TEXT, [('"', '\\"')])),
                          ("@ZEK_VERSION@", '" ZEKTEXT_STRING(ZEK_VERSION) "'),
                          ("@ZEK_DATE@", '" ZEK_DATE "'),
                          ("@ZEK_MAINTAINER@", '" ZEK_MAINTAINER "')])


def _cxx_name(name):
    return "k" + "".join(w.capitalize() for w in name.removesuffix("_TEXT").split("_"))


def header():
    """The C++ header of the texts, for the tests that cannot import this."""
    out = ["// Made by tests/zektest/text.py from its texts: change them there.",
           "#pragma once", "",
           "#define ZEKTEXT_DIGITS(x) #x",
           "#define ZEKTEXT_STRING(x) ZEKTEXT_DIGITS(x)", "",
           "namespace zektext {", ""]
    for name in _FOR_CXX:
        value = globals()[name]
        if isinstance(value, list):
            out.append("constexpr const char* %s[] = {" % _cxx_name(name))
            out += ["    %s," % _cxx_string(t) for t in value]
            out.append("};")
        else:
            out.append("constexpr char %s[] = %s;" % (_cxx_name(name), _cxx_string(value)))
    out += ["", "}  // namespace zektext", ""]
    return "\n".join(out)


def _write_if_changed(path, text):
    """Leaves an unchanged header alone, so the tests are not rebuilt for nothing."""
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--header":
        _write_if_changed(sys.argv[2], header())
    else:
        print(BANNER)  # for the shell suites
