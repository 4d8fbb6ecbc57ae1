"""Texts that ZEK prints whatever the platform, for the Python test suites."""

BANNER = "ZEK v3 (2025-02-16): Kestrova."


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
