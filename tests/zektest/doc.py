"""doc/mkman.py, the manual's maker, for the suites that read the manual as
it does."""
import importlib.util
import os

_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "mkman.py")
_spec = importlib.util.spec_from_file_location("mkman", _PATH)
mkman = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mkman)
