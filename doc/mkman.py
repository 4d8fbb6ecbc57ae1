#!/usr/bin/env python3
"""Makes the manual in its three forms from doc/zek.md.

    mkman.py txt    SOURCE OUT   DOS text: ASCII, CR LF, lines of at most 79
    mkman.py man    SOURCE OUT   manual page for groff -man
    mkman.py readme SOURCE OUT   the "Usage" section of README.md

Options: --maintainer ADDRESS (the help text's contact), --version N,
--date YYYY-MM-DD (by default the release's, from the top CMakeLists.txt).
SOURCE may be - for standard input, OUT for standard output. In the source
@ZEK_MAINTAINER@, @ZEK_VERSION@ and @ZEK_DATE@ stand for these three.

The source is a small subset of Markdown:
  # Section / ## Subsection      headings
  paragraphs of lines            filled text
  - item                         a bullet; continuation lines indented by 2
  + term                         a described term; its text indented by 2
  | a | b |  then  |---|---|      a table: a header row, a rule, the rows
  ```[console]  ...  ```         literal lines; in console blocks a line
                                 "$ zek ARGS" is a command, the rest output;
                                 "console WORD" marks a block that runs on a
                                 disk made for it (the tests' business)
Inline: `code`, *italic*, **bold**.
"""
import argparse
import os
import re
import sys
import textwrap

TXT_WIDTH = 79
# The README shows these sections; the rest of the manual is in doc/zek.md.
# A section named in double quotes is a link there: within the README when
# it shows the section, else into doc/zek.md.
README_SECTIONS = ["Synopsis", "Description", "Options", "Drive numbers",
                   "The example machine", "Recipes", "Linux", "UEFI", "Exit status",
                   "Troubleshooting"]
MANUAL = "doc/zek.md"

INLINE = re.compile(r"\*\*(.+?)\*\*|`([^`]*)`|\*([^*]+)\*")
TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
MAINTAINER = "maintainer@example.org"


def release(top=TOP):
    """The release's version and date, which the top CMakeLists.txt gives."""
    with open(os.path.join(top, "CMakeLists.txt"), encoding="ascii") as f:
        text = f.read()
    version = re.search(r"^project\(zek VERSION (\d+)", text, re.M)
    date = re.search(r'^set\(ZEK_DATE "(\d{4}-\d\d-\d\d)"\)', text, re.M)
    if version is None or date is None:
        sys.exit("CMakeLists.txt gives no project(zek VERSION N) or set(ZEK_DATE \"YYYY-MM-DD\")")
    return version.group(1), date.group(1)


def expand(text, maintainer=MAINTAINER, version_date=None):
    """The manual's source with the build's settings in place of their names."""
    version, date = version_date or release()
    for name, value in (("@ZEK_MAINTAINER@", maintainer), ("@ZEK_VERSION@", version),
                        ("@ZEK_DATE@", date)):
        text = text.replace(name, value)
    return text


def parse(text):
    """Yields (kind, data) blocks: head1, head2, para, item, term, table, fence."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            info = line[3:].strip()
            body = []
            i += 1
            while not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
            yield "fence", (info, body)
        elif line.startswith("## "):
            yield "head2", line[3:].strip()
            i += 1
        elif line.startswith("# "):
            yield "head1", line[2:].strip()
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
                i += 1
            if len(rows) < 2 or not all(re.fullmatch(r":?-+:?", c) for c in rows[1]):
                sys.exit("a table needs a header row and a rule under it: %s" % rows[0])
            if any(len(r) != len(rows[0]) for r in rows):
                sys.exit("a table row has another number of cells than its header: %s" % rows[0])
            yield "table", (rows[0], rows[2:])
        elif line.startswith("- ") or line.startswith("+ "):
            kind = "item" if line[0] == "-" else "term"
            head = line[2:]
            body = []
            i += 1
            while i < len(lines) and lines[i].startswith("  "):
                body.append(lines[i].strip())
                i += 1
            if kind == "item":
                yield kind, " ".join([head] + body)
            else:
                yield kind, (head, " ".join(body))
        else:
            para = []
            while i < len(lines) and lines[i].strip() and not re.match(r"(#|```|- |\+ |\|)", lines[i]):
                para.append(lines[i].strip())
                i += 1
            yield "para", " ".join(para)


def command(line):
    """The arguments of a console line "$ zek ARGS", or None for output."""
    m = re.match(r"\$ zek( .*)?$", line)
    return None if m is None else (m.group(1) or "")


# --- DOS text ---------------------------------------------------------------

def txt_inline(s):
    def plain(m):
        code = m.group(2)
        if code is not None and (code == "zek" or code.startswith("zek ")):
            return "ZEK" + code[3:]
        if m.group(1) is not None:
            return m.group(1).upper()  # bold is for warnings
        return code if code is not None else m.group(3)
    return INLINE.sub(plain, s)


def txt_table(header, rows, indent):
    """Aligned columns two blanks apart under a rule of dashes; when the page is
    too narrow, the widest column's cells are wrapped to what room is left."""
    table = [[txt_inline(c) for c in row] for row in [header] + rows]
    widths = [max(len(row[k]) for row in table) for k in range(len(header))]
    room = TXT_WIDTH - indent - 2 * (len(widths) - 1)
    while sum(widths) > room:
        k = widths.index(max(widths))
        widths[k] -= min(sum(widths) - room, widths[k] - 8)
        if widths[k] <= 8:
            sys.exit("a table is too wide for the DOS text: %s" % header)
    cells = [[textwrap.wrap(c, w, break_on_hyphens=False) or [""]
              for c, w in zip(row, widths)] for row in table]
    spaced = any(len(c) > 1 for row in cells for c in row)
    out = []
    for n, row in enumerate(cells):
        if n > 1 and spaced:
            out.append("")  # rows of several lines stand apart
        for j in range(max(len(c) for c in row)):
            parts = [(c[j] if j < len(c) else "").ljust(w) for c, w in zip(row, widths)]
            out.append(" " * indent + "  ".join(parts).rstrip())
        if n == 0:
            out.append(" " * indent + "  ".join("-" * w for w in widths))
    return out


def render_txt(blocks, version, date):
    out = ["ZEK %s (%s)" % (version, date), ""]
    indent = 4

    def fill(s, first, rest):
        out.extend(textwrap.wrap(txt_inline(s), TXT_WIDTH - 1, initial_indent=first,
                                 subsequent_indent=rest, break_on_hyphens=False))
        out.append("")

    after = None
    for kind, data in blocks:
        if after == "item" and kind != "item":
            out.append("")  # a list ends
        after = kind
        if kind == "head1":
            out.append(data.upper())
        elif kind == "head2":
            out.append("  " + data)
        elif kind == "para":
            fill(data, " " * indent, " " * indent)
        elif kind == "item":
            fill(data, " " * indent + "- ", " " * (indent + 2))
            out.pop()  # bullets of one list stand together
        elif kind == "term":
            head, body = data
            out.append(" " * indent + txt_inline(head))
            fill(body, " " * (indent + 4), " " * (indent + 4))
        elif kind == "table":
            out.extend(txt_table(*data, indent))
            out.append("")
        elif kind == "fence":
            info, body = data
            for line in body:
                args = command(line) if info.split()[:1] == ["console"] else None
                text = line if args is None else "C:\\>ZEK" + args
                out.append((" " * (indent + 4) + text).rstrip())
            out.append("")
    while out[-1] == "":
        out.pop()
    out = [line.rstrip() for line in out]
    for n, line in enumerate(out, 1):
        if len(line) > TXT_WIDTH:
            sys.exit("line %d is longer than %d characters: %s" % (n, TXT_WIDTH, line))
    return "".join(line + "\r\n" for line in out)


# --- manual page ------------------------------------------------------------

def man_escape(s, code=False):
    s = s.replace("\\", "\\e")
    if code:
        s = s.replace("-", "\\-")
    return s


def man_inline(s):
    pos = 0
    parts = []
    for m in INLINE.finditer(s):
        parts.append(man_escape(s[pos:m.start()]))
        if m.group(1) is not None:
            parts.append("\\fB" + man_escape(m.group(1)) + "\\fR")
        elif m.group(2) is not None:
            # Code is never hyphenated nor broken at its blanks.
            code = man_escape(m.group(2), code=True).replace(" ", "\\ ")
            parts.append("\\fB\\%" + code + "\\fR")
        else:
            parts.append("\\fI" + man_escape(m.group(3)) + "\\fR")
        pos = m.end()
    parts.append(man_escape(s[pos:]))
    return "".join(parts)


def man_line(s):
    """One input line: a leading dot or quote would be read as a request."""
    return "\\&" + s if s[:1] in (".", "'") else s


def man_table(header, rows):
    """A table for tbl; a wide one wraps its last column's cells."""
    wide = sum(max(len(r[k]) for r in [header] + rows) for k in range(len(header))) > 60
    last = "lx" if wide else "l"

    def cell(c, k):
        text = man_line(man_inline(c))
        return "T{\n%s\nT}" % text if wide and k == len(header) - 1 else text

    # Kept to one page where it fits: tbl cannot carry a wrapped cell across
    # a page's end.
    out = [".ne %dv" % (len(rows) + 3), ".TS", "tab(|);", " ".join(["lB"] * len(header)),
           " ".join(["l"] * (len(header) - 1) + [last]) + "."]
    out.append("|".join(man_line(man_inline(c)) for c in header))
    out.append("_")
    for row in rows:
        out.append("|".join(cell(c, k) for k, c in enumerate(row)))
    out.append(".TE")
    return "\n".join(out).split("\n")


def render_man(blocks, version, date):
    # The first line has man run the page through tbl.
    out = ["'\\\" t", '.TH ZEK 1 %s "ZEK %s" "User Commands"' % (date, version)]
    section = None
    listing = False  # inside a run of bullets or terms
    for kind, data in blocks:
        if kind == "head1":
            section = data
            out.append(".SH " + data.upper())
            listing = False
        elif kind == "head2":
            out.append(".SS " + man_escape(data))
            listing = False
        elif kind == "para" and section == "Name":
            name, _, what = data.partition(" - ")
            out.append("%s \\- %s" % (name, man_escape(what)))
        elif kind == "para":
            out.append(".PP")
            out.append(man_line(man_inline(data)))
            listing = False
        elif kind == "item":
            out.append(".IP \\(bu 2")
            out.append(man_line(man_inline(data)))
            listing = True
        elif kind == "term":
            head, body = data
            out.append(".TP")
            out.append(man_line(man_inline(head)))
            out.append(man_line(man_inline(body)))
            listing = True
        elif kind == "table":
            out.append(".PP")
            out.extend(man_table(*data))
            listing = False
        elif kind == "fence":
            info, body = data
            out.append(".PP" if listing or out[-1].startswith(".S") else ".sp")
            listing = False
            out.append(".RS 4")
            out.append(".nf")
            for line in body:
                out.append(man_line(man_escape(line, code=True)) if line else "")
            out.append(".fi")
            out.append(".RE")
    # groff takes an empty input line for a blank output line; keep none.
    return "".join(("\\&" if line == "" else line) + "\n" for line in out)


# --- README section ---------------------------------------------------------

def anchor(title):
    """The anchor that GitHub and most Markdown viewers give a heading."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def readme_links(blocks):
    """The blocks with each section named in double quotes made a link."""
    shown, heads = set(), set()
    keep = False
    for kind, data in blocks:
        if kind == "head1":
            keep = data in README_SECTIONS
        if kind in ("head1", "head2"):
            heads.add(data)
            if keep:
                shown.add(data)

    named = re.compile("|".join('"%s"' % re.escape(t) for t in sorted(heads, key=len, reverse=True)))

    def link(m):
        title = m.group(0)[1:-1]
        return '[%s](%s#%s)' % (m.group(0), "" if title in shown else MANUAL, anchor(title))

    def linked(s):
        return named.sub(link, s)

    for kind, data in blocks:
        if kind in ("para", "item"):
            data = linked(data)
        elif kind == "term":
            data = (data[0], linked(data[1]))
        yield kind, data


def render_readme(blocks):
    blocks = readme_links(blocks)
    out = ["## Usage", "",
           "<!-- Made by doc/mkman.py from doc/zek.md; change that file, then run",
           "     python3 doc/mkman.py readme doc/zek.md README.md -->", "",
           "These are the sections of the manual, doc/zek.md, that most readers",
           "need; a section named here that is not shown is a link into it. The",
           "build makes the whole manual into the manual page zek.1 and the DOS",
           "text DOC/ZEK/ZEK.TXT of the DOS package.", ""]
    keep = False
    for kind, data in blocks:
        if keep and kind != "item" and out[-1] != "":
            out.append("")  # after a list
        if kind == "head1":
            keep = data in README_SECTIONS
            if keep:
                out += ["### " + data, ""]
        elif not keep:
            continue
        elif kind == "head2":
            out += ["#### " + data, ""]
        elif kind == "para":
            out += textwrap.wrap(data, 76, break_on_hyphens=False) + [""]
        elif kind == "item":
            out += textwrap.wrap(data, 76, initial_indent="- ", subsequent_indent="  ",
                                 break_on_hyphens=False)
        elif kind == "term":
            head, body = data
            out.append("- " + head + "\\")
            out += textwrap.wrap(body, 76, initial_indent="  ", subsequent_indent="  ",
                                 break_on_hyphens=False) + [""]
        elif kind == "table":
            header, rows = data
            out += ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
            out += ["| " + " | ".join(row) + " |" for row in rows] + [""]
        elif kind == "fence":
            info, body = data
            out += ["```" + info] + body + ["```", ""]
    while out[-1] == "":
        out.pop()
    return "\n".join(out) + "\n"


def replace_section(readme, section):
    """README.md with its "## Usage" section replaced by `section`."""
    m = re.search(r"^## Usage\n.*?(?=^## |\Z)", readme, re.M | re.S)
    if m is None:
        return readme.rstrip("\n") + "\n\n" + section
    tail = readme[m.end():]
    return readme[:m.start()] + section + ("\n" + tail if tail else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("form", choices=["txt", "man", "readme"])
    ap.add_argument("source")
    ap.add_argument("out")
    version, date = release()
    ap.add_argument("--maintainer", default=MAINTAINER)
    ap.add_argument("--version", default=version)
    ap.add_argument("--date", default=date)
    a = ap.parse_args()
    text = sys.stdin.read() if a.source == "-" else open(a.source, encoding="ascii").read()
    text = expand(text, a.maintainer, (a.version, a.date))
    blocks = list(parse(text))
    if a.form == "txt":
        result = render_txt(blocks, a.version, a.date)
    elif a.form == "man":
        result = render_man(blocks, a.version, a.date)
    else:
        result = render_readme(blocks)
        if a.out != "-":
            try:
                readme = open(a.out, encoding="utf-8").read()
            except FileNotFoundError:
                readme = ""
            result = replace_section(readme, result)
    if a.out == "-":
        sys.stdout.write(result)
    else:
        with open(a.out, "w", encoding="ascii" if a.form != "readme" else "utf-8",
                  newline="") as f:
            f.write(result)


if __name__ == "__main__":
    main()
