#!/usr/bin/env python3
"""The manual's tables come out as tables in each form, and every section it
or the README names can be reached.

    test_forms.py SOURCE
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = sys.argv[1]
MKMAN = os.path.join(SOURCE, "doc", "mkman.py")
MANUAL = os.path.join(SOURCE, "doc", "zek.md")
from zektest.doc import mkman

NARROW = """# Codes

The codes:

| code | meaning |
|---|---|
| 1 | `one` thing |
| 187 | another |
"""
# Wider than the DOS text's page: its widest column must wrap.
WIDE = """# Forms

The forms:

| form | when | what it needs before it can start on the PC in front of you |
|---|---|---|
| ZEK.COM | DOS runs | a 386, DOS 2.0 and the BIOS fixed-disk extensions, nothing more at all |
| boot disk | no system | a PC that starts from a floppy or a stick |
"""


def make(form, text):
    return subprocess.run([sys.executable, MKMAN, form, "-", "-"], input=text.encode(),
                          stdout=subprocess.PIPE, check=True).stdout.decode()


def columns(line):
    """Where each cell of a DOS text table row starts."""
    return [i for i, c in enumerate(line) if c != " " and (i < 2 or line[i - 2:i] == "  ")]


class DosText(unittest.TestCase):
    def rows(self, text):
        lines = make("txt", text).split("\r\n")
        rule = next(n for n, l in enumerate(lines) if set(l.strip()) <= {"-", " "} and "--" in l)
        top = rule
        while lines[top - 1].strip():
            top -= 1
        return lines[top:rule], lines[rule], [l for l in lines[rule + 1:] if l.strip()]

    def test_columns_line_up_under_a_rule(self):
        header, rule, rows = self.rows(NARROW)
        self.assertEqual(header, ["    code  meaning"])
        self.assertEqual(rule, "    ----  ---------")
        self.assertEqual(rows, ["    1     one thing", "    187   another"])

    def test_a_wide_table_wraps_its_widest_column_within_the_page(self):
        header, rule, rows = self.rows(WIDE)
        starts = columns(rule)
        self.assertEqual(len(starts), 3)
        self.assertTrue(all(len(l) <= mkman.TXT_WIDTH for l in header + [rule] + rows))
        self.assertEqual(columns(header[0]), starts)
        # every line of a cell stands in its column
        for line in header + rows:
            for start in columns(line):
                self.assertIn(start, starts, line)
        words = " ".join(l[starts[2]:].strip() for l in rows)
        self.assertIn("a 386, DOS 2.0 and the BIOS fixed-disk extensions, nothing more at all", words)

    def test_the_manuals_tables_keep_a_row_to_a_line(self):
        text = open(MANUAL, encoding="ascii").read()
        made = make("txt", text)
        for header, rows in (d for k, d in mkman.parse(text) if k == "table"):
            for row in rows:
                self.assertRegex(made, r"\r\n    %s +%s\r\n" % tuple(re.escape(mkman.txt_inline(c))
                                                              for c in row[:2]))


class ManualPage(unittest.TestCase):
    def test_a_table_goes_to_tbl(self):
        page = make("man", NARROW)
        self.assertTrue(page.startswith("'\\\" t\n"), "man runs tbl only for a page that asks")
        body = page[page.index(".TS\n"):page.index(".TE\n")]
        self.assertIn("\n1|\\fB\\%one\\fR thing\n", body)
        self.assertIn("\n187|another\n", body)

    def test_a_wide_table_wraps_its_last_column(self):
        page = make("man", WIDE)
        self.assertIn("l l lx.", page)
        self.assertIn("|T{\na 386,", page)


class Readme(unittest.TestCase):
    def test_a_table_is_a_markdown_table(self):
        text = "# Synopsis" + NARROW[len("# Codes"):]
        self.assertIn("| code | meaning |\n|---|---|\n| 1 | `one` thing |\n| 187 | another |\n",
                      make("readme", text))

    def test_a_section_named_is_a_link_there(self):
        text = ('# Synopsis\n\nSee "Options" and "Boot disk"; "Options" is not "Opt".\n\n'
                "# Options\n\nx\n\n# Boot disk\n\ny\n")
        made = make("readme", text)
        self.assertIn('See ["Options"](#options) and ["Boot disk"](doc/zek.md#boot-disk); '
                      '["Options"](#options) is not "Opt".', " ".join(made.split()))


def anchors(markdown):
    """The anchors of a Markdown file's headings, outside code blocks."""
    text = re.sub(r"^```.*?^```", "", markdown, flags=re.M | re.S)
    return {mkman.anchor(t) for t in re.findall(r"^#+ (.*)$", text, re.M)}


class References(unittest.TestCase):
    def setUp(self):
        self.manual = open(MANUAL, encoding="ascii").read()
        self.readme = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
        self.heads = set(re.findall(r"^#+ (.*)$", self.manual, re.M))

    def test_every_section_the_manual_names_is_one(self):
        flat = " ".join(self.manual.split())
        for m in re.finditer(r'\b(?:see|in|of|as in|told in) (?:the manual\'s )?"([^"]+)"', flat):
            self.assertIn(m.group(1), self.heads, m.group(0))

    def test_every_link_of_the_readme_reaches_a_heading(self):
        own, manual = anchors(self.readme), anchors(self.manual)
        for target, name in re.findall(r"\]\(((?:doc/zek\.md)?)#([^)]+)\)", " ".join(self.readme.split())):
            self.assertIn(name, manual if target else own, target + "#" + name)

    def test_the_readme_names_no_section_without_a_link(self):
        flat = " ".join(re.sub(r"^```.*?^```", "", self.readme, flags=re.M | re.S).split())
        for title in self.heads:
            for m in re.finditer(r'(.)"%s"(.)' % re.escape(title), flat):
                self.assertEqual((m.group(1), m.group(2)), ("[", "]"), m.group(0))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
