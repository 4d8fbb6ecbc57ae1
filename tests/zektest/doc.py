"""doc/mkman.py, the manual's maker, for the suites that read the manual as
it does."""
import importlib.util
import os

_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "mkman.py")
_spec = importlib.util.spec_from_file_location("mkman", _PATH)
mkman = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mkman)


def squeezed(text):
    """text with the blanks at its ends dropped and every run of blanks and
    line breaks inside it one blank, as the manual's lines may break a
    program's text anywhere."""
    return " ".join(text.split())


def not_in_manual(texts, manual):
    """Those of texts that the manual, the text file at path manual, does not
    hold, each compared squeezed; [] when it holds them all."""
    with open(manual, "rb") as f:
        held = squeezed(f.read().decode("ascii"))
    return [t for t in map(squeezed, texts) if t not in held]
