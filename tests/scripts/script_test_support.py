"""What the self-tests of scripts/check-*.py share: the script under test
loaded as a module, and a source tree of a test's own in a temporary
directory, into which a case plants its sources."""
import contextlib
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def load_script(file_name, module_name):
    """scripts/<file_name> as the module module_name (its name has a dash)."""
    path = os.path.join(HERE, '..', '..', 'scripts', file_name)
    spec = importlib.util.spec_from_file_location(module_name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class TreeCase(unittest.TestCase):
    """A test over a small source tree of its own, removed after the test."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)

    @contextlib.contextmanager
    def planted(self, path, text):
        """path holds text inside the block, and afterwards what it held
        before (or nothing), so that each case sees the tree alone."""
        full = os.path.join(self.root, path)
        saved = None
        if os.path.exists(full):
            with open(full) as f:
                saved = f.read()
        self.write(path, text)
        try:
            yield
        finally:
            if saved is None:
                os.remove(full)
            else:
                self.write(path, saved)
