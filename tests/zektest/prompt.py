"""The boot image's prompt, driven over its serial line, and build/zek on the
same command lines for comparison. Used for the boot image under SeaBIOS in
QEMU (bootvm.py) and under the Bochs BIOS (tests/bochs/)."""

import os
import re
import select
import subprocess
import time

PROMPT = b'ZEK> '
# Before anything else the BIOS form asks the terminal where its cursor
# stands at the far right of a row, which tells its width.
WIDTH_PROBE = b'\r\x1b[999C\x1b[6n\r'
START = b'ZEK boot disk: ZEK on the BIOS, without DOS.\r\n'
HOW = b'Type what follows ZEK on DOS: 0 lists the drives, -h shows the help.\r\n'


def size_text(sectors, block=512):
    """A drive's size as the drive lines of both forms give it: its
    sectors (with their size where it is not 512 bytes), and that in MiB
    below a GiB, in GiB from there on, cut to a tenth."""
    of = f' of {block} bytes' if block != 512 else ''
    total = sectors * block
    gib = total >= 1 << 30
    tenths = total * 10 >> (30 if gib else 20)
    unit = 'sector' if sectors == 1 else 'sectors'
    return f', {sectors} {unit}{of}, {tenths // 10}.{tenths % 10} {"GiB" if gib else "MiB"}'


def drive_lines(drives):
    """The BIOS form's line for each hard disk, from unit 80h on: drives
    holds (sectors, what the BIOS's 48h says of its host bus and interface,
    as "PCI ATA", or '' where it fills no such fields), or None for a unit
    that is no drive."""
    text = ''
    for n, drive in enumerate(drives):
        if drive is None:
            continue
        sectors, bus = drive
        where = f', {bus}' if bus else ''
        text += f'Drive {n + 1}: unit {0x80 + n:02X}h{where}{size_text(sectors)}\r\n'
    return text or 'No hard disk found.\r\n'


def broken(data, columns):
    """data as the BIOS form sends it to a terminal that told its width:
    CR LF in front of each character past the last column."""
    column, out = 0, bytearray()
    for b in data:
        if b == 13:
            column = 0
        elif b == 8:
            column = max(0, column - 1)
        elif 32 <= b < 127:
            if column == columns:
                out += b'\r\n'
                column = 0
            column += 1
        out.append(b)
    return bytes(out)


def start_text(unit, drives=(), columns=None):
    """What the image writes after start, up to its first prompt; drives
    as drive_lines takes them; columns, the width a terminal told."""
    if 0x80 <= unit <= 0x87:
        drive = unit - 0x7F
        where = (f'Started from hard disk unit {unit:02X}h: that is drive '
                 f'{drive} for ZEK.\r\nWriting to drive {drive} overwrites '
                 f'this boot disk.\r\n')
    else:
        where = f'Started from floppy unit {unit:02X}h.\r\n'
    text = START + (drive_lines(drives) + where).encode() + HOW + PROMPT
    return WIDTH_PROBE + (broken(text, columns) if columns else text)


class Terminal:
    """What a serial terminal of columns shows of the bytes it is sent, as a
    VT100 does: the cursor stays past the last column until the next
    character, which goes to the next row (or, with wrap off, onto the
    last column again); a backspace never leaves its row. ESC [ n A, C and
    G move the cursor, ESC [ K erases to the end of the row; other
    sequences and controls do nothing."""

    def __init__(self, columns=80, wrap=True):
        self.COLUMNS = columns
        self.wrap = wrap
        self.cells = [[]]
        self.row = self.col = 0     # col COLUMNS: past the last column

    def put(self, c):
        if self.col == self.COLUMNS:
            if self.wrap:
                self.row, self.col = self.row + 1, 0
            else:
                self.col -= 1
        while len(self.cells) <= self.row:
            self.cells.append([])
        line = self.cells[self.row]
        line.extend(' ' * (self.col + 1 - len(line)))
        line[self.col] = c
        self.col += 1

    def feed(self, data):
        text = data.decode('latin-1')
        i = 0
        while i < len(text):
            c = text[i]
            i += 1
            if c == '\x1b' and text[i:i + 1] == '[':
                m = re.match(r'\[(\d*)([A-Za-z])', text[i:])
                i += m.end()
                n = int(m[1] or 1)
                if m[2] == 'A':
                    self.row = max(0, self.row - n)
                elif m[2] == 'C':
                    self.col = min(self.COLUMNS - 1, self.col + n)
                elif m[2] == 'G':
                    self.col = min(self.COLUMNS, n) - 1
                elif m[2] == 'K':
                    del self.cells[self.row][self.col:]
            elif c == '\r':
                self.col = 0
            elif c == '\n':
                self.row += 1
                self.cells.extend([] for _ in range(self.row + 1 - len(self.cells)))
            elif c == '\b':
                self.col = min(self.col, self.COLUMNS - 1) - (self.col > 0)
            elif ' ' <= c < '\x7f':
                self.put(c)

    def rows(self):
        """Every row, blanks at its end left out."""
        return [''.join(r).rstrip() for r in self.cells]


# Keys whose rubouts cross the start of a row (the prompt and the line take
# 80 columns a row), and the line as it runs.
ACROSS_ROWS = [
    ('-v' + ' ' * 70 + '-n 3 ' + '\b' * 10 + '2', '-v' + ' ' * 65 + '2'),
    ('-v' + ' ' * 72 + '1z\b\b2', '-v' + ' ' * 72 + '2'),
    ('-v ' * 42 + '\b' * 126 + '3', '3'),
    ('-v' + ' ' * 73 + '\b\b4', '-v' + ' ' * 71 + '4'),
    ('-v ' + '0' * 72 + '123' + '\b' * 8 + ' 2', '-v ' + '0' * 67 + ' 2'),
    ('-v ' + '0' * 72 + '\b\b5', '-v ' + '0' * 70 + '5'),
]


def terminal_rows(line, out, columns=80):
    """The rows of a Terminal of columns after the prompt, a line that runs
    and what the run printed: the cursor stays on a full row until the CR
    LF."""
    def cut(text):
        return [text[i:i + columns].rstrip()
                for i in range(0, len(text), columns)] or ['']
    rows = cut((PROMPT + line).decode())
    for text in out.decode().split('\r\n'):
        rows += cut(text)
    return rows


class Hung(AssertionError):
    pass


class Prompt:
    """A byte stream to the boot image: read_some(timeout) gives what has
    arrived (maybe nothing), write(data) sends bytes. describe() tells the
    state of the machine when something hangs."""

    def __init__(self, read_some, write, describe=lambda: '', timeout=30):
        self.read_some = read_some
        self.write = write
        self.describe = describe
        self.timeout = timeout
        self.pending = b''
        self.seen = b''         # everything that came, for messages
        self.answer = None      # what a terminal answers to ESC [ 6 n
        self.answered = 0

    def until(self, marker, timeout=None):
        """Everything up to and including marker."""
        end = time.monotonic() + (timeout or self.timeout)
        while marker not in self.pending:
            left = end - time.monotonic()
            if left <= 0:
                raise Hung(f'no {marker!r} after {self.pending[-400:]!r}\n'
                           + self.describe())
            data = self.read_some(min(left, 0.2))
            self.pending += data
            self.seen += data
            if self.answer and self.seen.count(b'\x1b[6n') > self.answered:
                self.answered += 1
                self.write(self.answer)
        i = self.pending.index(marker) + len(marker)
        got, self.pending = self.pending[:i], self.pending[i:]
        return got

    def start(self):
        """The start text and the first prompt."""
        return self.until(b'\r\n' + PROMPT)

    def type(self, data):
        self.write(data)

    def line(self, text, end=b'\r'):
        """Types a command line and Enter; gives the echo and what the run
        printed, up to the next prompt (not included)."""
        data = text.encode() if isinstance(text, str) else text
        self.write(data + end)
        return self.until(b'\r\n' + PROMPT)[:-len(PROMPT)]

    def run(self, text):
        """What the run of one command line printed, without the echo, which
        must be the line itself and CR LF."""
        data = text.encode() if isinstance(text, str) else text
        got = self.line(data)
        echo = data + b'\r\n'
        if not got.startswith(echo):
            raise AssertionError(f'echo of {data!r}: {got!r}')
        return got[len(echo):]


def interrupted_sign(p, stop, count=2000):
    """Types a sign of count sectors of drive 1 with dots, calls stop() once
    a few dots have come, and gives the number of dots before the run's ^C.
    None when the run did not end with ^C, CR LF and the prompt, or printed
    anything else."""
    p.type(f'-v -n {count:X} 1 sign\r'.encode())
    p.until(b'\r\n....')
    stop()
    out = p.until(b'\r\n' + PROMPT)
    end = b'^C\r\n' + PROMPT
    dots = out[:-len(end)]
    if not out.endswith(end) or dots != b'.' * len(dots):
        return None
    return 4 + len(dots)


def signed_run(data, limit):
    """How many sectors from sector 0 on carry their signature, at most
    limit."""
    n = 0
    while n < limit and data[n * 512:n * 512 + 512] == (
            n.to_bytes(4, 'little') + bytes(508)):
        n += 1
    return n


def pipe_reader(fd):
    """read_some for a file descriptor: what is there within the timeout."""
    os.set_blocking(fd, False)

    def read_some(timeout):
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            return b''
        try:
            return os.read(fd, 65536)
        except (BlockingIOError, InterruptedError):
            return b''
        except OSError:         # the other side has gone: nothing more comes
            time.sleep(timeout)
            return b''
    return read_some


def dos_tail(args):
    """The command line that gives these arguments, as ZEK.COM splits it:
    each one in quotes when it is empty or holds a blank."""
    return ' '.join(f'"{a}"' if a == '' or ' ' in a else a for a in args)


def host(zek, args, paths):
    """stdout of build/zek with these arguments; paths maps drive numbers to
    images."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('ZEK_DISK')}
    for drive, path in paths.items():
        env[f'ZEK_DISK{drive}'] = path
    proc = subprocess.run([zek, *args], env=env, timeout=60,
                          stdin=subprocess.DEVNULL, capture_output=True)
    if proc.returncode != 0 or proc.stderr:
        raise AssertionError(f'build/zek {args}: status {proc.returncode}, '
                             f'{proc.stderr!r}')
    return proc.stdout
