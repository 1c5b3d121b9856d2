"""The shell as the Debian package installs it: /usr/bin/velmora, run under Xvfb against a page on loopback.

Run by check_package.sh once the package is installed; the package must have been built to load
http://127.0.0.1:38080/app.
"""
import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / 'e2e'))
from harness import fixture, shell_test  # noqa: E402

os.environ.setdefault('VELMORA_SHELL', '/usr/bin/velmora')
DRIVEN = fixture('<script>addEventListener("load", () => { report("ready"); serveTests(); });</script>')


def installed_desktop_entry():
    """The installed desktop entry's keys."""
    files = subprocess.run(['dpkg-query', '-L', 'velmora'], capture_output=True, text=True, check=True).stdout
    entries = [f for f in files.split() if f.startswith('/usr/share/applications/') and f.endswith('.desktop')]
    assert len(entries) == 1, f'the package installs {entries}, not one desktop entry'
    keys = {}
    for line in pathlib.Path(entries[0]).read_text().splitlines():
        if '=' in line and not line.startswith('#'):
            key, value = line.split('=', 1)
            keys[key] = value
    keys['desktop-id'] = os.path.basename(entries[0])
    return keys


class installed_shell(shell_test):
    def test_the_installed_shell_says_it_came_in_a_debian_package(self):
        self.launch(DRIVEN)
        self.assertEqual(self.invoke('plugin:app|bundle_type'), {'ok': 'deb'})
        self.assertEqual(self.invoke('plugin:app|name'), {'ok': 'Velmora'})
        self.assertEqual(self.invoke('plugin:app|version'), {'ok': '1.0.0'})
        print('\n   checked: plugin:app|bundle_type answers "deb"', file=sys.stderr)

    def test_the_window_class_is_the_identifier_that_the_desktop_entry_names(self):
        entry = installed_desktop_entry()
        self.launch(DRIVEN)
        identifier = self.invoke('plugin:app|identifier')['ok']
        self.assertEqual(entry['StartupWMClass'], identifier)
        self.assertEqual(entry['desktop-id'], identifier + '.desktop')
        wm_class = self.xrun('xprop', '-id', self.window_id(), 'WM_CLASS').strip()
        self.assertEqual(wm_class, f'WM_CLASS(STRING) = "{identifier}", "{identifier}"')
        print(f'\n   checked: the window\'s WM_CLASS is "{identifier}", the entry\'s StartupWMClass', file=sys.stderr)

    def test_the_installed_shell_loads_its_extension_and_finds_its_resource_folder(self):
        self.launch(DRIVEN)
        # The message road's channel exists only when the web process extension was found in the library folder.
        self.assertEqual(self.js('typeof window.ipc'), 'object')
        self.assertEqual(self.invoke('plugin:path|resolve_directory', {'directory': 11}), {'ok': '/usr/share/velmora'})
        print('\n   checked: the extension is loaded and Resource is /usr/share/velmora', file=sys.stderr)

    def test_the_installed_shell_starts_and_closes_quietly(self):
        self.launch(DRIVEN)
        self.window_id()
        self.server.scripts.put({'id': 0, 'code': "invokeResult('plugin:window|close')"})
        self.assertEqual(self.exit_status(), 0)
        self.assert_quiet()
        print('\n   checked: closing the window ends it with status 0, nothing printed', file=sys.stderr)


if __name__ == '__main__':
    unittest.main()
