#!/usr/bin/env python3
"""ZEK.COM in a real DOS (DOSBox): every command line below runs in one boot,
its output compared byte for byte with the bytes expected and with what the
Linux build prints for the same argument vector; the exit status must be 0.
With FILL.COM, which leaves the memory above it FFh, run before each case,
the program must print the same: it clears what it does not load.

usage: test_dosbox.py ZEK.COM HOST_ZEK MAINTAINER [PLATTEST.COM [FILL.COM]]
"""
import os
import shutil
import subprocess
import sys
import tempfile

from zektest import text as zektext

BANNER = zektext.BANNER


def lines(*texts):
    return b"".join(t.encode("latin-1") + b"\r\n" for t in texts)


def banner():
    return lines(BANNER)


def help_text(maintainer):
    return lines(*zektext.help_lines(maintainer))


def error(message, arg):
    return lines(zektext.USAGE[0] % (message, arg), zektext.USAGE[1])


def dump(vrb=2, drv=0, act=0, beg="00000000", cnt="00000001",
         val="00000000", wid=4):
    return lines(*zektext.record(vrb, drv, act, beg, cnt, val, wid))


def listed(*drives):
    # DOSBox has no fixed-disk extensions: every drive is empty.
    return lines(*(zektext.listing(d, 0) for d in drives))


def absent(drive):
    return lines(zektext.NO_DRIVE % drive)


def cases(maintainer):
    """(command tail as typed in DOS, argument vector, expected output)."""
    hlp = help_text(maintainer)
    return [
        # Command lines whose outcome the parser's rules single out.
        ("", [], error(zektext.EXPECTED_DRIVE, "")),
        ("1", ["1"], banner() + listed(1)),
        ("-v -b 100 -n 2 1 read", ["-v", "-b", "100", "-n", "2", "1", "read"],
         banner() + absent(1)),
        ("-v -v -b 100 -n 2 1 read",
         ["-v", "-v", "-b", "100", "-n", "2", "1", "read"],
         banner() + dump(drv=1, act=1, beg="00000100", cnt="00000002")
         + absent(1)),
        ("1 read -v -v", ["1", "read", "-v", "-v"],
         banner() + dump(drv=1, act=1) + absent(1)),
        ("1 -v WRITE", ["1", "-v", "WRITE"], banner() + absent(1)),
        ("1 -v -v WRITE", ["1", "-v", "-v", "WRITE"],
         banner() + dump(drv=1, act=2) + absent(1)),
        ("1 Sign -v -v", ["1", "Sign", "-v", "-v"],
         banner() + dump(drv=1, act=3) + absent(1)),
        ("1 Sign", ["1", "Sign"], banner() + absent(1)),
        ("1 rubbish", ["1", "rubbish"], banner() + absent(1)),
        ("1 rubbish -v -v", ["1", "rubbish", "-v", "-v"],
         banner() + dump(drv=1, act=1) + absent(1)),
        ("1 x", ["1", "x"], error(zektext.INVALID_ACTION, "x")),
        ("1 read 2", ["1", "read", "2"], error(zektext.UNEXPECTED_ARGUMENT, "2")),
        ("1 2", ["1", "2"], error(zektext.INVALID_ACTION, "2")),
        ("+007", ["+007"], banner() + listed(7)),
        ("256", ["256"], error(zektext.INVALID_DRIVE, "256")),
        ("1A", ["1A"], error(zektext.INVALID_DRIVE, "1A")),
        ("-1", ["-1"], error(zektext.UNKNOWN_OPTION, "1")),
        ("/", ["/"], error(zektext.INVALID_DRIVE, "/")),
        ("-x 00ff 1 write", ["-x", "00ff", "1", "write"],
         banner() + absent(1)),
        ("-v -v -x 00ff 1 write", ["-v", "-v", "-x", "00ff", "1", "write"],
         banner() + dump(drv=1, act=2, val="00FF", wid=2) + absent(1)),
        ("-x 1 1 write", ["-x", "1", "1", "write"], banner() + absent(1)),
        ("-v -v -x 1 1 write", ["-v", "-v", "-x", "1", "1", "write"],
         banner() + dump(drv=1, act=2, val="01", wid=1) + absent(1)),
        ("-v -v -x 0123456789abcdef 1",
         ["-v", "-v", "-x", "0123456789abcdef", "1"],
         banner() + dump(drv=1, val="0123456789ABCDEF", wid=8) + listed(1)),
        ("-x 1", ["-x", "1"], error(zektext.EXPECTED_DRIVE, "")),
        ("-x", ["-x"], error(zektext.INVALID_VALUE, "")),
        ("-b -10 1", ["-b", "-10", "1"], banner() + listed(1)),
        ("-v -v -b -10 1", ["-v", "-v", "-b", "-10", "1"],
         banner() + dump(drv=1, beg="00000010") + listed(1)),
        ("-x /ff -v -v 1", ["-x", "/ff", "-v", "-v", "1"],
         banner() + dump(drv=1, val="FF", wid=1) + listed(1)),
        ("-b 0x10 1", ["-b", "0x10", "1"],
         error(zektext.INVALID_SECTOR, "0x10")),
        ("-b 1ffffffff 1", ["-b", "1ffffffff", "1"],
         error(zektext.INVALID_SECTOR, "1ffffffff")),
        ("-n", ["-n"], error(zektext.INVALID_SECTOR, "")),
        ("-B 0 1", ["-B", "0", "1"], error(zektext.UNKNOWN_OPTION, "B")),
        ("-v -h", ["-v", "-h"], hlp),
        ("-h", ["-h"], hlp),
        ("-?", ["-?"], hlp),
        ("/?", ["/?"], hlp),
        ("1 read /h", ["1", "read", "/h"], hlp),
        ("-v -v -h", ["-v", "-v", "-h"], hlp),
        ("-q -h", ["-q", "-h"], error(zektext.UNKNOWN_OPTION, "q")),
        ("1 -q", ["1", "-q"], error(zektext.UNKNOWN_OPTION, "q")),
        ("-vv 1", ["-vv", "1"], error(zektext.UNKNOWN_OPTION, "vv")),
        ("-V 1", ["-V", "1"], error(zektext.UNKNOWN_OPTION, "V")),
        ("--v 1", ["--v", "1"], error(zektext.UNKNOWN_OPTION, "-v")),
        ("-v -v 200", ["-v", "-v", "200"],
         banner() + dump(drv=200) + lines(zektext.DRIVE_ABOVE_EIGHT % 200)),
        ("9", ["9"], banner() + lines(zektext.DRIVE_ABOVE_EIGHT % 9)),
        ("255 read", ["255", "read"],
         banner() + lines(zektext.DRIVE_ABOVE_EIGHT % 255)),
        ("8", ["8"], banner() + listed(8)),
        ("0", ["0"], banner() + listed(*range(1, 9))),
        ("5", ["5"], banner() + listed(5)),
        ("0 read", ["0", "read"], banner() + absent(0)),
        ("0 write", ["0", "write"], banner() + absent(0)),
        ("1 read", ["1", "read"], banner() + absent(1)),
        ("1 write", ["1", "write"], banner() + absent(1)),
        ("1 sign", ["1", "sign"], banner() + absent(1)),
        ("-n 0 1 read", ["-n", "0", "1", "read"], banner() + absent(1)),
        # How DOS's command tail is split into arguments.
        ("   1    read", ["1", "read"], banner() + absent(1)),
        ('"1"', ["1"], banner() + listed(1)),
        ('""', [""], error(zektext.INVALID_DRIVE, "")),
        ('"" 1', ["", "1"], error(zektext.INVALID_DRIVE, "")),
        ('1 ""', ["1", ""], error(zektext.INVALID_ACTION, "")),
        ('1 read ""', ["1", "read", ""], error(zektext.UNEXPECTED_ARGUMENT, "")),
        ('-x "" 1', ["-x", "", "1"], error(zektext.INVALID_VALUE, "")),
        ('"1 2"', ["1 2"], error(zektext.INVALID_DRIVE, "1 2")),
        ('1 read "a b"', ["1", "read", "a b"],
         error(zektext.UNEXPECTED_ARGUMENT, "a b")),
        ('1 read "  lead"', ["1", "read", "  lead"],
         error(zektext.UNEXPECTED_ARGUMENT, "  lead")),
        ('"1"read', ["1", "read"], banner() + absent(1)),
        ('1"read"', ["1read"], error(zektext.INVALID_DRIVE, "1read")),
        ('1 "r" "a b"', ["1", "r", "a b"],
         error(zektext.UNEXPECTED_ARGUMENT, "a b")),
        ('1 r x""y', ["1", "r", "x", "y"], error(zektext.UNEXPECTED_ARGUMENT, "x")),
        ('1 read "x  y', ["1", "read", "x  y"],
         error(zektext.UNEXPECTED_ARGUMENT, "x  y")),
        ("1 read a\tb", ["1", "read", "a\tb"],
         error(zektext.UNEXPECTED_ARGUMENT, "a\tb")),
        ("1\tread", ["1\tread"], error(zektext.INVALID_DRIVE, "1\tread")),
        ("1 read \tx", ["1", "read", "\tx"],
         error(zektext.UNEXPECTED_ARGUMENT, "\tx")),
        ("-\tv 1", ["-\tv", "1"], error(zektext.UNKNOWN_OPTION, "\tv")),
        ("1 read " + "A" * 100, ["1", "read", "A" * 100],
         error(zektext.UNEXPECTED_ARGUMENT, "A" * 100)),
    ]


def ensure_dosbox():
    if shutil.which("dosbox"):
        return
    if os.geteuid() != 0:
        sys.exit("dosbox is missing: install the Debian package dosbox "
                 "(apt-get install dosbox) and run again")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "dosbox"], check=True, env=env)
    if not shutil.which("dosbox"):
        sys.exit("dosbox could not be installed")


def run_dosbox(folder, batch):
    """Runs the batch lines in one DOSBox boot with folder as C:."""
    with open(os.path.join(folder, "RUN.BAT"), "wb") as f:
        f.write(b"".join(l.encode("latin-1") + b"\r\n" for l in batch))
    conf = os.path.join(folder, "..", "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n"
                "[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n"
                "[autoexec]\nmount c \"%s\"\nc:\ncall RUN.BAT\nexit\n" % folder)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    log = os.path.join(folder, "..", "dosbox.log")
    with open(log, "wb") as out:
        try:
            subprocess.run(["dosbox", "-conf", conf, "-exit"], stdout=out,
                           stderr=subprocess.STDOUT, env=env, timeout=120,
                           check=False, cwd=folder)
        except subprocess.TimeoutExpired:
            # A program that hangs DOS stops the batch; the cases after it
            # find no output and fail.
            print("FAIL: DOSBox did not finish within 120 s")


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def status_check(n):
    # DOSBox makes the redirected file even when the condition is false, so
    # an empty or missing file means status 0.
    return "IF ERRORLEVEL 1 ECHO nonzero > RC%d.TXT" % n


def main():
    if len(sys.argv) not in (4, 5, 6):
        sys.exit(__doc__)
    com, host, maintainer = sys.argv[1:4]
    host = os.path.abspath(host)
    plattest = sys.argv[4] if len(sys.argv) >= 5 else None
    fill = sys.argv[5] if len(sys.argv) == 6 else None
    ensure_dosbox()
    table = cases(maintainer)
    failures = []
    passed = 0

    def check(name, got, want):
        nonlocal passed
        if got == want:
            passed += 1
        else:
            failures.append("%s\n  want %r\n  got  %r" % (name, want, got))

    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "c")
        os.mkdir(folder)
        shutil.copy(com, os.path.join(folder, "ZEK.COM"))
        batch = []
        if fill:
            shutil.copy(fill, os.path.join(folder, "FILL.COM"))
        for n, (tail, _, _) in enumerate(table, 1):
            sep = " " if tail else ""
            if fill:
                batch.append("FILL.COM")
            # Redirection first: an unclosed quote would take it in.
            batch.append("> OUT%d.TXT ZEK.COM%s%s" % (n, sep, tail))
            batch.append(status_check(n))
        # The version check: DOS 1 is refused before anything else runs; DOS
        # 2, which gives no program path, runs as usual.
        batch += ["ver set 1 0", "ZEK.COM 0 > VER1.TXT", "ver set 2 0",
                  "ZEK.COM 0 > VER2.TXT", "ver set 5 0"]
        if plattest:
            shutil.copy(plattest, os.path.join(folder, "PLATTEST.COM"))
            batch += ['> PLAT.TXT PLATTEST.COM abcdef "" x']
        run_dosbox(folder, batch)

        for n, (tail, argv, want) in enumerate(table, 1):
            name = "ZEK %s" % tail
            dos = read(folder, "OUT%d.TXT" % n)
            check(name + " (DOS)", dos, want)
            rc = read(folder, "RC%d.TXT" % n)
            check(name + " (DOS exit status)", rc or b"", b"")
            ran = subprocess.run([host] + argv, stdout=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, check=False,
                                 env={k: v for k, v in os.environ.items()
                                      if not k.startswith("ZEK_DISK")})
            check(name + " (Linux build equal to DOS)", ran.stdout, dos)
            check(name + " (Linux exit status)", ran.returncode, 0)
        check("DOS 1 refused", read(folder, "VER1.TXT"),
              lines("ZEK needs DOS 2.0 or later."))
        check("DOS 2 runs", read(folder, "VER2.TXT"),
              banner() + listed(*range(1, 9)))
        if plattest:
            check("DOS layer: arguments, addresses, disk gate",
                  read(folder, "PLAT.TXT"), lines("platform ok"))

    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
