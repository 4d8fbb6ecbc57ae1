"""Each folder of the sources is a layer, and a file includes only from its
own layer or one below: base, then core, then serve and prompt (which know
nothing of each other), then the forms, where forms/realmode is shared by
the two real-mode forms and no other form is included by a form.

    python3 tests/checks/layers.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
RANK = {"base": 0, "core": 1, "serve": 2, "prompt": 2, "forms/realmode": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer(path):
    """The layer of a source path: its first folder, or forms/<form>."""
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "forms" else parts[0]


def allowed(src, dst):
    """Whether a file of layer src may include one of layer dst."""
    if src == dst:
        return True
    if dst.startswith("forms/") and dst != "forms/realmode":
        return False  # one form never reaches into another
    return RANK[dst] < RANK.get(src, 4) and not (RANK[dst] == 2 and RANK.get(src, 4) == 2)


def sources():
    for top in ("base", "core", "serve", "prompt", "forms"):
        for folder, _, names in os.walk(os.path.join(SOURCE, top)):
            for n in names:
                if n.endswith((".cpp", ".h", ".S", ".inc")):
                    yield os.path.relpath(os.path.join(folder, n), SOURCE)


class Layers(unittest.TestCase):
    def test_every_include_points_down(self):
        wrong = []
        for f in sources():
            with open(os.path.join(SOURCE, f), encoding="utf-8") as text:
                for inc in INCLUDE.findall(text.read()):
                    if inc.split("/")[0] not in ("base", "core", "serve", "prompt", "forms"):
                        continue  # a generated or system header
                    if not allowed(layer(f), layer(inc)):
                        wrong.append("%s includes %s" % (f, inc))
        self.assertEqual(wrong, [])

    def test_the_rule_itself(self):
        # A table of the rule: what it lets through and what it stops.
        for src, dst, ok in [("core", "base", True), ("base", "core", False),
                             ("serve", "core", True), ("core", "serve", False),
                             ("prompt", "serve", False), ("serve", "prompt", False),
                             ("forms/uefi", "prompt", True), ("forms/uefi", "forms/linux", False),
                             ("forms/dos", "forms/realmode", True), ("forms/realmode", "forms/dos", False),
                             ("prompt", "forms/biosboot", False), ("forms/linux", "forms/linux", True)]:
            self.assertEqual(allowed(src, dst), ok, (src, dst))


if __name__ == "__main__":
    unittest.main()
