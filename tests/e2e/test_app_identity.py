"""The package-kind marker in the program file, as a packaging step patches it."""
import os
import pathlib
import shutil
import tempfile
import unittest

from harness import fixture, shell_test

DRIVEN = fixture('<script>addEventListener("load", () => { report("ready"); serveTests(); });</script>')
MARKER = b'VELMORA_PACKAGE_TAG_VAR_UNK'


class package_kind(shell_test):
    def patched_copy(self, letters):
        data = pathlib.Path(self.binary).read_bytes()
        self.assertEqual(data.count(MARKER), 1, 'the marker must stand in the program file exactly once')
        copy = pathlib.Path(tempfile.mkdtemp()) / 'velmora'
        copy.write_bytes(data.replace(MARKER, MARKER[:-3] + letters))
        copy.chmod(0o755)
        # The program finds its web process extension beside itself.
        (copy.parent / 'web-process').symlink_to(pathlib.Path(self.binary).resolve().parent / 'web-process')
        self.addCleanup(shutil.rmtree, copy.parent, True)
        return str(copy)

    def test_bundle_type_follows_the_patched_marker(self):
        shipped = self.binary
        for letters, kind in ((b'UNK', 'app'), (b'APP', 'appimage'), (b'DEB', 'deb')):
            with self.subTest(marker=letters):
                self.binary = self.patched_copy(letters) if letters != b'UNK' else shipped
                try:
                    self.launch(DRIVEN)
                    self.assertEqual(self.invoke('plugin:app|bundle_type'), {'ok': kind})
                    self.assertEqual(self.invoke('plugin:app|version', {'x': 1}), {'ok': '1.0.0'})
                finally:
                    self.binary = shipped
                    self.shell.kill()


if __name__ == '__main__':
    unittest.main()
