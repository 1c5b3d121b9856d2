"""The shell's own window events in the real shell: resizes, moves, focus, close requests, closing, theme switches
and files dragged from another program, as a page's listeners hear them."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

from harness import HERE, fixture, holds_for, shell_test, wait_until

PREFIX = 'velmora://'

# Every call a listener receives is kept with its tag. A listener made with `now` also reports the event to the
# server at once, with a synchronous request: the page may be gone right after (a window that closed).
PAGE = fixture('''<script>
window.heard = [];
window.domDrops = [];
for (const type of ['dragenter', 'dragover', 'drop', 'dragleave'])
  document.addEventListener(type, e => domDrops.push(type), true);
window.listenAs = function (tag, event, target, now) {
  const handler = window.__velmoraBridge.transformCallback(function (e) {
    const entry = {tag: tag, event: e.event, payload: e.payload};
    heard.push(entry);
    if (now) {
      const request = new XMLHttpRequest();
      request.open('POST', '/report', false);
      request.setRequestHeader('Content-Type', 'application/json');
      request.send(JSON.stringify({name: 'heard:' + tag, value: entry}));
    }
  });
  return invokeResult('plugin:event|listen', {event: event, target: target, handler: handler});
};
window.takeHeard = function (tag) {
  const mine = heard.filter(h => h.tag === tag);
  window.heard = heard.filter(h => h.tag !== tag);
  return mine;
};
serveTests();
report('ready', true);
</script>''')


def target(kind, label='main'):
    return {'kind': kind} if kind == 'Any' else {'kind': kind, 'label': label}


class window_events(shell_test):
    def listen(self, tag, suffix, kind, now=False):
        answer = self.js(f'listenAs({json.dumps(tag)}, {json.dumps(PREFIX + suffix)}, '
                         f'{json.dumps(target(kind))}, {json.dumps(now)})')
        self.assertIn('ok', answer)

    def heard(self, tag):
        return self.js(f'takeHeard({json.dumps(tag)})')

    def heard_until(self, tag, predicate, what, timeout=10):
        """Everything the listener heard, once what it heard satisfies the predicate."""
        seen = []

        def enough():
            seen.extend(self.heard(tag))
            return predicate(seen)

        wait_until(enough, timeout, lambda: f'{what} (heard: {seen})', interval=0.1)
        return seen

    def test_a_resize_reaches_window_listeners_with_the_physical_size_and_moves_nothing(self):
        self.launch(PAGE)
        wid = self.window_id()
        for tag, suffix, kind in [('window', 'resize', 'Window'), ('webview-window', 'resize', 'WebviewWindow'),
                                  ('any-label', 'resize', 'AnyLabel'), ('webview', 'resize', 'Webview'),
                                  ('app', 'resize', 'App'), ('move', 'move', 'Window')]:
            self.listen(tag, suffix, kind)
        x, y, width, height = self.geometry(wid)
        # Dragging the bottom-right corner: the size changes, the top-left corner stays.
        for step in range(1, 4):
            self.xrun('xdotool', 'windowsize', wid, str(width - 60 * step), str(height - 40 * step))
            wait_until(lambda: self.geometry(wid)[2] == width - 60 * step, 5, 'the X window resized')
        inner = self.invoke('plugin:window|inner_size')['ok']
        self.assertNotEqual(inner, {'width': 1280, 'height': 800})
        for tag in ('window', 'webview-window'):
            with self.subTest(listener=tag):
                sizes = self.heard_until(tag, lambda s: s and s[-1]['payload'] == inner,
                                         f'a resize to {inner} for {tag}')
                self.assertTrue(all(h['event'] == PREFIX + 'resize' for h in sizes))
                # Each size step on the way is heard, in order of shrinking.
                widths = [h['payload']['width'] for h in sizes]
                self.assertEqual(widths, sorted(widths, reverse=True))
                self.assertGreaterEqual(len(sizes), 3)
        holds_for(lambda: not any(self.heard(t) for t in ('any-label', 'webview', 'app', 'move')), 1,
                  'no resize for other targets and no move')
        self.assertEqual(self.geometry(wid)[:2], (x, y))

    def test_a_move_delivers_the_outer_position_once_per_new_corner(self):
        self.launch(PAGE)
        wid = self.window_id()
        self.listen('move', 'move', 'Window')
        self.listen('any', 'move', 'Any')
        for x, y in ((100, 150), (40, 30)):
            self.xrun('xdotool', 'windowmove', wid, str(x), str(y))
            wait_until(lambda: self.geometry(wid)[:2] == (x, y), 5, 'the X window moved')
            position = self.invoke('plugin:window|outer_position')['ok']
            for tag in ('move', 'any'):
                heard = self.heard_until(tag, lambda s: s and s[-1]['payload'] == position, f'a move to {position}')
                self.assertEqual({h['event'] for h in heard}, {PREFIX + 'move'})
        # The same corner again is no move.
        self.xrun('xdotool', 'windowmove', wid, '40', '30')
        holds_for(lambda: not self.heard('move'), 1, 'no move to the same corner')

    def test_focus_moving_to_another_window_and_back_gives_blur_then_focus(self):
        self.launch(PAGE)
        wid = self.window_id()
        self.listen('focus', 'focus', 'Window')
        self.listen('blur', 'blur', 'Window')
        self.js('listenAs("other", "velmora://blur", {kind: "Window", label: "other"})')
        other = subprocess.Popen(['xmessage', '-geometry', '+1500+900', 'elsewhere'],
                                 env={**os.environ, 'DISPLAY': self.x.display}, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        other_wid = wait_until(lambda: self.xrun('xdotool', 'search', '--onlyvisible', '--class', 'xmessage',
                                                 check=False).split(), 10, 'the other window')[0]
        self.xrun('xdotool', 'windowfocus', other_wid)
        self.assertEqual([h['payload'] for h in self.heard_until('blur', bool, 'a blur')], [None])
        self.assertEqual(self.heard('focus'), [])
        self.assertEqual(self.invoke('plugin:window|is_focused'), {'ok': False})
        self.xrun('xdotool', 'windowfocus', wid)
        self.assertEqual([h['event'] for h in self.heard_until('focus', bool, 'a focus')], [PREFIX + 'focus'])
        self.assertEqual(self.heard('blur'), [])
        self.assertEqual(self.heard('other'), [], 'a listener for another window heard nothing')

    def close_button(self, wid):
        x, y, width, height = self.geometry(wid)
        return x + width - (width - 1280) // 2 - 22, y + (height - 800) // 2 + 16

    def test_a_window_listener_holds_the_window_open_on_every_road_to_a_close(self):
        self.launch(PAGE)
        wid = self.window_id()
        self.listen('hold', 'close-requested', 'Window')
        self.listen('any', 'close-requested', 'Any')
        roads = [('the close button', lambda: self.click(*self.close_button(wid))),
                 ('the close command', lambda: self.invoke('plugin:window|close'))]
        for road, close in roads:
            with self.subTest(road=road):
                self.heard('hold')
                close()
                heard = self.heard_until('hold', bool, 'a close request')
                self.assertEqual(heard[0], {'tag': 'hold', 'event': PREFIX + 'close-requested', 'payload': None})
                self.assertEqual([h['payload'] for h in self.heard_until('any', bool, 'the Any listener')], [None])
                holds_for(lambda: self.shell.running() and self.invoke('plugin:window|is_visible') == {'ok': True},
                          1, 'the window staying open')

    def test_without_a_window_listener_the_window_closes_and_its_page_hears_destroyed(self):
        self.launch(PAGE)
        self.window_id()
        self.listen('any', 'close-requested', 'Any', now=True)
        self.listen('label', 'close-requested', 'AnyLabel', now=True)
        self.listen('gone', 'destroyed', 'Any', now=True)
        # The page goes with its window: its close request gets no answer to wait for.
        self.assertTrue(self.js('(invokeResult("plugin:window|close"), true)'))
        self.assertEqual(self.report('heard:any'), {'tag': 'any', 'event': PREFIX + 'close-requested',
                                                    'payload': None})
        self.assertEqual(self.report('heard:gone'), {'tag': 'gone', 'event': PREFIX + 'destroyed', 'payload': None})
        self.assertEqual(self.exit_status(), 0)
        self.assertTrue(self.server.reports.empty() or all(r[0] != 'heard:label' for r in
                                                           list(self.server.reports.queue)),
                        'an AnyLabel listener heard the close request')
        self.assert_quiet()


class private_session_bus:
    """A session bus of its own for one test, with the fake settings portal on it."""

    def __init__(self, scheme):
        self.daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address', '--nopidfile'],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        # The system's Python: the GObject bindings come from the distribution's package.
        self.portal = subprocess.Popen(['/usr/bin/python3', str(HERE / 'support/fake_settings_portal.py'), str(scheme)],
                                       env={**os.environ, 'DBUS_SESSION_BUS_ADDRESS': self.address},
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.portal.stdout.readline().strip() != 'ready':
            raise AssertionError('the fake settings portal did not start')

    def set_scheme(self, scheme):
        self.portal.stdin.write(f'{scheme}\n')
        self.portal.stdin.flush()
        assert self.portal.stdout.readline().split() == ['set', str(scheme)]

    def stop(self):
        for process in (self.portal, self.daemon):
            process.terminate()
            process.wait(timeout=10)


class theme_events(shell_test):
    def test_each_switch_of_the_desktop_colour_scheme_is_heard_once(self):
        bus = private_session_bus(2)
        self.addCleanup(bus.stop)
        self.launch(PAGE, env={'DBUS_SESSION_BUS_ADDRESS': bus.address})
        wait_until(lambda: self.invoke('plugin:window|theme') == {'ok': 'light'}, 10, 'the light theme')
        answer = self.js('listenAs("theme", "velmora://theme-changed", {kind: "Window", label: "main"})')
        self.assertIn('ok', answer)
        self.js('listenAs("label", "velmora://theme-changed", {kind: "AnyLabel", label: "main"})')
        for scheme, name in ((1, 'dark'), (1, None), (2, 'light'), (0, None)):
            with self.subTest(scheme=scheme):
                bus.set_scheme(scheme)
                if name:
                    heard = wait_until(lambda: self.js('takeHeard("theme")'), 10, f'a switch to {name}')
                    self.assertEqual(heard, [{'tag': 'theme', 'event': PREFIX + 'theme-changed', 'payload': name}])
                    self.assertEqual(self.invoke('plugin:window|theme'), {'ok': name})
                # No second event for one switch, nor for a value that switches nothing.
                holds_for(lambda: self.js('takeHeard("theme")') == [], 0.7, 'one event per switch')
        self.assertEqual(self.js('takeHeard("label")'), [])
        self.assert_quiet()


if __name__ == '__main__':
    unittest.main()
