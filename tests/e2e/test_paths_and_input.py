"""Path commands from a page, and the back and forward mouse buttons."""
import unittest

from harness import fixture, shell_test

DRIVEN = fixture('<script>addEventListener("load", () => { report("ready"); serveTests(); });</script>')


class path_commands(shell_test):
    def test_paths_from_the_page(self):
        self.launch(DRIVEN)
        home = self.shell.home
        self.assertEqual(self.js('[__velmoraBridge.plugins.path.sep, __velmoraBridge.plugins.path.delimiter]'),
                         ['/', ':'])
        cases = [
            ('resolve_directory', {'directory': 21, 'path': ''}, {'ok': home + '/'}),
            ('resolve_directory', {'directory': 14}, {'ok': home + '/.local/share/example.velmora.desktop'}),
            ('resolve_directory', {'directory': 2, 'path': '/var/x'}, {'ok': '/var/x'}),
            ('resolve_directory', {'directory': 12}, {'ok': '/tmp'}),
            ('resolve_directory', {'directory': 24},
             {'err': 'invalid args `directory` for command `resolve_directory`: invalid value: 24, expected one of: '
                     + ', '.join(str(n) for n in range(1, 24))}),
            ('resolve_directory', {}, {'err': 'invalid args `directory` for command `resolve_directory`: command '
                                              'resolve_directory missing required key directory'}),
            ('normalize', {'path': 'a//b/./c/../d'}, {'ok': 'a/b/d'}),
            ('normalize', {'path': '/'}, {'ok': '//'}),
            ('join', {'paths': ['/a', '../b']}, {'ok': '/b'}),
            ('resolve', {'paths': ['a', '/b', 'c/..']}, {'ok': '/b'}),
            ('dirname', {'path': '/'}, {'err': 'path does not have a parent'}),
            ('extname', {'path': '.profile'}, {'err': 'path does not have an extension'}),
            ('basename', {'path': '/x/report.txt', 'ext': 'txt'}, {'ok': 'report.'}),
            ('is_absolute', {'path': 'a/b'}, {'ok': False}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.invoke(f'plugin:path|{command}', args), expected)
        # A bytes payload cannot carry keyed arguments.
        self.assertEqual(self.js("settle(__velmoraBridge.invoke('plugin:path|normalize', new Uint8Array([1])))"),
                         {'err': 'invalid args `path` for command `normalize`: command normalize expected a value '
                                 'for key path but the IPC call used a bytes payload'})


class mouse_buttons(shell_test):
    def centre(self):
        x, y, width, height = self.geometry(self.window_id())
        return x + width // 2, y + height // 2

    def press(self, button):
        self.click(*self.centre(), button)

    def test_back_and_forward_buttons_move_through_history_unless_the_page_cancels(self):
        self.launch(fixture('<a id="next" href="/pages/second.html">next</a><script>'
                            'addEventListener("pageshow", () => report("first"));'
                            'addEventListener("load", () => setTimeout(() => '
                            'document.getElementById("next").click(), 300));</script>'), wait_for='first')
        # Each page reports from pageshow, when it is shown and its scripts run: then a button may move on.
        self.report('second')
        self.press(8)
        self.report('first')
        self.press(9)
        self.report('second')

    def test_synthetic_events_carry_the_buttons_and_a_cancelled_mouseup_stays(self):
        self.launch(fixture('<script>addEventListener("pageshow", () => report("first"));'
                            'addEventListener("load", () => setTimeout(() => location.href = "/pages/stay.html", 300));'
                            '</script>'), wait_for='first')
        self.report('stay-ready')
        # The press must land on the page's target, so wait until the target is painted under the pointer.
        self.wait_for_pixel(*self.centre(), 'srgb(204,255,204)')
        self.press(8)
        seen = self.report('stay')
        self.assertEqual([(e['type'], e['button']) for e in seen], [('mousedown', 3), ('mouseup', 3)])
        self.assertTrue(all(e['bubbles'] and e['cancelable'] and e['composed'] for e in seen))
        self.assertEqual((seen[0]['x'], seen[0]['y']), (640, 400))
        with self.assertRaises(AssertionError):
            self.report('first', timeout=2)


if __name__ == '__main__':
    unittest.main()
