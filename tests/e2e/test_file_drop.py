"""Files dragged onto the real shell from another program's window, with the pointer: the page hears the shell's
drag events with the files' absolute paths and positions, and its document sees no drag-and-drop event at all."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading

from harness import HERE, fixture, holds_for, shell_test, wait_until

PREFIX = 'velmora://'
DRAG_SOURCE = os.environ.get('VELMORA_DRAG_SOURCE') or str(HERE.parents[1] / 'build/dev/tests/velmora_drag_source')
# The drag source sits in the bottom-right corner of the screen, clear of the shell's window, which the test moves
# to the top-left corner.
SOURCE_AT = (1600, 860)
SOURCE_SIZE = (200, 160)

# The four drag events as the listener hears them, and every drag-and-drop event the document sees.
PAGE = fixture('''<script>
window.heard = [];
window.domDrags = [];
for (const type of ['dragenter', 'dragover', 'drop', 'dragleave'])
  document.addEventListener(type, e => { domDrags.push(type); e.preventDefault(); }, true);
window.take = function () { const all = heard; window.heard = []; return all; };
(async () => {
  for (const suffix of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) {
    const handler = window.__velmoraBridge.transformCallback(e => heard.push({event: e.event, payload: e.payload}));
    await window.__velmoraBridge.invoke('plugin:event|listen',
        {event: 'velmora://' + suffix, target: {kind: 'Window', label: 'main'}, handler: handler});
  }
  serveTests();
  report('ready', true);
})();
</script>''', '<style>html, body { margin: 0; height: 100%; }</style>')


class drag_source:
    """The test suite's drag source program, offering `paths` as a uri-list."""

    def __init__(self, display, paths):
        self.lines = []
        self.process = subprocess.Popen([DRAG_SOURCE, str(SOURCE_AT[0]), str(SOURCE_AT[1]), *map(str, paths)],
                                        env={**os.environ, 'DISPLAY': display}, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: 'ready' in self.lines, 10, 'the drag source window')

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def ended(self):
        return [line for line in self.lines if line.startswith('end')]

    def stop(self):
        self.process.kill()
        self.process.wait()


class file_drop(shell_test):
    def setUp(self):
        super().setUp()
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix='velmora-drop-'))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def files(self, *names):
        paths = []
        for name in names:
            path = self.folder / name
            path.write_text(name)
            paths.append(path)
        return paths

    def start(self, paths):
        """The shell on the page, in the screen's top-left corner, and the drag source offering `paths`."""
        self.launch(PAGE)
        wid = self.window_id()
        self.xrun('xdotool', 'windowmove', wid, '0', '0')
        wait_until(lambda: self.geometry(wid)[:2] == (0, 0), 5, 'the shell window in the corner')
        source = drag_source(self.x.display, paths)
        self.addCleanup(source.stop)
        # Where the page's content area starts on the screen: positions are measured from there.
        origin = self.invoke('plugin:window|inner_position')['ok']
        return source, (origin['x'], origin['y'])

    def press_on_source(self):
        x, y = SOURCE_AT[0] + SOURCE_SIZE[0] // 2, SOURCE_AT[1] + SOURCE_SIZE[1] // 2
        self.move_pointer(x, y)
        self.xrun('xdotool', 'mousedown', '1')
        # Past the distance at which a press becomes a drag.
        for step in range(1, 4):
            self.move_pointer(x - 10 * step, y - 10 * step)

    def move_through(self, points):
        for x, y in points:
            self.move_pointer(x, y)

    def take(self):
        return self.js('take()')

    def events_until(self, last_suffix, what):
        seen = []

        def enough():
            seen.extend(self.take())
            return seen and seen[-1]['event'] == PREFIX + last_suffix

        wait_until(enough, 10, lambda: f'{what} (heard: {seen})', interval=0.1)
        return seen

    def drop(self, paths):
        source, (left, top) = self.start(paths)
        self.press_on_source()
        self.move_through([(700, 500), (600, 420), (500, 400), (420, 330)])
        self.xrun('xdotool', 'mouseup', '1')
        heard = self.events_until('drag-drop', 'a drop')
        wait_until(source.ended, 5, 'the end of the drag in the source')
        expected = [str(path) for path in paths]

        names = [h['event'][len(PREFIX):] for h in heard]
        self.assertEqual(names[0], 'drag-enter', heard)
        self.assertEqual(names[-1], 'drag-drop', heard)
        self.assertGreaterEqual(names.count('drag-over'), 1, heard)
        self.assertEqual(set(names[1:-1]), {'drag-over'}, heard)
        enter, drop = heard[0]['payload'], heard[-1]['payload']
        self.assertEqual(list(enter), ['paths', 'position'])
        self.assertEqual(enter['paths'], expected)
        self.assertEqual(list(drop), ['paths', 'position'])
        self.assertEqual(drop['paths'], expected)
        # The release point, from the page's top-left corner.
        self.assertEqual(drop['position'], {'x': 420 - left, 'y': 330 - top})
        for over in heard[1:-1]:
            self.assertEqual(list(over['payload']), ['position'])
            position = over['payload']['position']
            self.assertTrue(0 <= position['x'] and 0 <= position['y'], over)
        # The last move before the release is where the last drag-over was reported.
        self.assertEqual(heard[-2]['payload']['position'], {'x': 420 - left, 'y': 330 - top})
        self.assertEqual(self.js('domDrags'), [], 'the document saw a drag-and-drop event')
        holds_for(lambda: self.take() == [], 0.5, 'nothing after the drop')

    def test_one_file_dropped_is_heard_as_enter_over_and_drop_with_its_absolute_path(self):
        self.drop(self.files('notes one.txt'))
        self.assert_quiet()

    def test_two_files_dropped_are_heard_with_both_paths_in_the_order_offered(self):
        self.drop(self.files('b-second.txt', 'a-first.txt'))
        self.assert_quiet()

    def test_a_drag_that_leaves_without_a_drop_is_heard_as_drag_leave_with_null(self):
        paths = self.files('kept.txt')
        source, _ = self.start(paths)
        self.press_on_source()
        self.move_through([(700, 500), (600, 420), (500, 400)])
        heard = self.events_until('drag-over', 'the drag over the page')
        self.assertEqual(heard[0]['event'], PREFIX + 'drag-enter')
        self.assertEqual(heard[0]['payload']['paths'], [str(paths[0])])
        # Back out of the window, and released over the source: no drop on the page.
        self.move_through([(1400, 900), (1500, 920), (1650, 940)])
        heard = self.events_until('drag-leave', 'a leave')
        self.assertEqual(heard[-1], {'event': PREFIX + 'drag-leave', 'payload': None})
        self.xrun('xdotool', 'mouseup', '1')
        wait_until(source.ended, 5, 'the end of the drag in the source')
        holds_for(lambda: self.take() == [], 0.7, 'no drop after the leave')
        self.assertEqual(self.js('domDrags'), [], 'the document saw a drag-and-drop event')
        self.assert_quiet()


if __name__ == '__main__':
    import unittest
    unittest.main()
