"""The application's identity outside the page: the package-kind marker in the program file, as a packaging step
patches it, and the window's WM class."""
import os
import pathlib
import shutil
import tempfile
import unittest

from harness import fixture, shell_test

DRIVEN = fixture('<script>addEventListener("load", () => { report("ready"); serveTests(); });</script>')
MARKER = b'VELMORA_PACKAGE_TAG_VAR_UNK'
IDENTIFIER = 'example.velmora.desktop'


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


class window_class(shell_test):
    def test_the_window_class_is_the_application_identifier_in_both_parts(self):
        # The desktop entry's StartupWMClass names the identifier: docks group the window under the entry by it.
        self.launch(DRIVEN)
        self.assertEqual(self.invoke('plugin:app|identifier'), {'ok': IDENTIFIER})
        wm_class = self.xrun('xprop', '-id', self.window_id(), 'WM_CLASS').strip()
        self.assertEqual(wm_class, f'WM_CLASS(STRING) = "{IDENTIFIER}", "{IDENTIFIER}"')


if __name__ == '__main__':
    unittest.main()
