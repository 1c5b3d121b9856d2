"""The window and webview command groups in the real shell, and the page's drag regions."""
import unittest

from harness import fixture, holds_for, shell_test, wait_until

DRIVEN = fixture('''
<div id="bar" data-velmora-drag style="position:fixed;left:0;top:0;right:200px;height:60px;background:#ddd"></div>
<div id="edge" style="position:fixed;left:0;top:100px;width:200px;height:100px;background:#bbb"></div>
<script>
  document.getElementById('edge').addEventListener('mousedown', () =>
      __velmoraBridge.invoke('plugin:window|start_resize_dragging', {value: 'East'}));
  addEventListener('load', () => { report('ready'); serveTests(); });
</script>''')


class window_queries(shell_test):
    def test_sizes_labels_and_monitors(self):
        self.launch(DRIVEN)
        self.assertEqual(self.invoke('plugin:window|inner_size'), {'ok': {'width': 1280, 'height': 800}})
        self.assertEqual(self.invoke('plugin:webview|webview_size'), self.invoke('plugin:window|inner_size'))
        self.assertEqual(self.invoke('plugin:webview|webview_position'), {'ok': {'x': 0, 'y': 0}})
        self.assertEqual(self.invoke('plugin:window|scale_factor'), {'ok': 1})
        self.assertEqual(self.invoke('plugin:window|get_all_windows'), {'ok': ['main']})
        self.assertEqual(self.invoke('plugin:webview|get_all_webviews'),
                         {'ok': [{'window_label': 'main', 'label': 'main'}]})
        # The reply keeps the member order of the shapes.
        self.assertEqual(self.js('''__velmoraBridge.invoke('plugin:webview|get_all_webviews')
                                    .then(v => Object.keys(v[0]).join())'''), 'window_label,label')
        self.assertEqual(self.js('''__velmoraBridge.invoke('plugin:window|primary_monitor')
                                    .then(m => [Object.keys(m).join(), Object.keys(m.workArea).join()])'''),
                         ['name,size,position,workArea,scaleFactor', 'position,size'])

        x, y, width, height = self.geometry(self.window_id())
        inner = self.invoke('plugin:window|inner_position')['ok']
        self.assertEqual((inner['x'], inner['y']), (x + (width - 1280) // 2, y + (height - 800) // 2))
        self.assertEqual(self.invoke('plugin:window|outer_position'), {'ok': {'x': x, 'y': y}})
        self.assertEqual(self.invoke('plugin:window|outer_size'), {'ok': {'width': width, 'height': height}})

        screen = {'width': 1920, 'height': 1080}
        self.assertEqual(self.invoke('plugin:window|primary_monitor')['ok']['size'], screen)
        self.assertEqual(self.invoke('plugin:window|current_monitor')['ok']['size'], screen)
        self.assertEqual([m['size'] for m in self.invoke('plugin:window|available_monitors')['ok']], [screen])
        self.assertEqual(self.invoke('plugin:window|monitor_from_point', {'x': 100, 'y': 100})['ok']['size'], screen)
        self.assertEqual(self.invoke('plugin:window|monitor_from_point', {'x': -5, 'y': 100}), {'ok': None})

        self.move_pointer(700, 400)
        self.assertEqual(self.invoke('plugin:window|cursor_position'), {'ok': {'x': 700, 'y': 400}})
        self.assertEqual(self.invoke('plugin:window|title'), {'ok': 'Velmora'})
        self.assertIn(self.invoke('plugin:window|theme')['ok'], ('light', 'dark'))

    def test_label_selects_the_window(self):
        self.launch(DRIVEN)
        for args in ({}, {'label': None}, {'label': ''}, {'label': 'main'}):
            with self.subTest(args=args):
                self.assertEqual(self.invoke('plugin:window|is_focused', args), {'ok': True})
        for command in ('is_focused', 'inner_size', 'cursor_position', 'minimize'):
            with self.subTest(command=command):
                self.assertEqual(self.invoke(f'plugin:window|{command}', {'label': 'other'}),
                                 {'err': 'window not found'})
        self.assertEqual(self.invoke('plugin:webview|webview_size', {'label': 'other'}), {'err': 'webview not found'})
        self.assertEqual(self.invoke('plugin:window|is_focused', {'label': 7}),
                         {'err': 'invalid args `label` for command `is_focused`: type must be string, but is number'})

    def test_flags_of_the_main_window(self):
        self.launch(DRIVEN)
        expected = {'is_always_on_top': False, 'is_closable': True, 'is_decorated': True, 'is_enabled': True,
                    'is_fullscreen': False, 'is_maximizable': True, 'is_maximized': False, 'is_minimizable': True,
                    'is_minimized': False, 'is_resizable': True, 'is_visible': True}
        for command, value in expected.items():
            with self.subTest(command=command):
                self.assertEqual(self.invoke(f'plugin:window|{command}'), {'ok': value})

    def test_commands_the_access_table_denies_are_refused(self):
        self.launch(DRIVEN)
        denied = ['plugin:window|set_title', 'plugin:window|create', 'plugin:window|show', 'plugin:window|hide',
                  'plugin:window|set_size', 'plugin:window|unminimize', 'plugin:window|toggle_maximize',
                  'plugin:window|destroy', 'plugin:webview|print', 'plugin:webview|create_webview',
                  'plugin:webview|set_webview_zoom', 'plugin:webview|webview_close', 'plugin:app|app_hide']
        for command in denied:
            with self.subTest(command=command):
                self.assertEqual(self.invoke(command, {'value': 'x'}), {'err': f'Command {command} not allowed by ACL'})
        self.assertEqual(self.invoke('plugin:webview|internal_toggle_devtools'),
                         {'err': 'Command internal_toggle_devtools not found'})
        for command in ('new', 'get_by_id', 'set_icon', 'set_show_menu_on_left_click'):
            with self.subTest(command=command):
                self.assertEqual(self.invoke(f'plugin:tray|{command}', {'id': 'x', 'icon': [1, 2]}),
                                 {'err': 'plugin tray not found'})
        self.assertEqual(self.invoke('plugin:window|start_resize_dragging', {'value': 'Up'})['err'],
                         'invalid args `value` for command `start_resize_dragging`: unknown variant `Up`, expected '
                         'one of `East`, `North`, `NorthEast`, `NorthWest`, `South`, `SouthEast`, `SouthWest`, `West`')


class scaled_window(shell_test):
    screen = (3000, 2000)
    shell_env = {'GDK_SCALE': '2'}

    def test_sizes_are_physical_pixels(self):
        self.launch(DRIVEN)
        self.assertEqual(self.invoke('plugin:window|inner_size'), {'ok': {'width': 2560, 'height': 1600}})
        self.assertEqual(self.invoke('plugin:webview|webview_size'), {'ok': {'width': 2560, 'height': 1600}})
        self.assertEqual(self.invoke('plugin:window|scale_factor'), {'ok': 2})
        self.assertEqual(self.js('innerWidth'), 1280)


class window_actions(shell_test):
    window_manager = True

    def wait_for(self, command, value, timeout=5):
        """The command's answer once it is `value`: the window manager acts a while after the shell asks."""
        return wait_until(lambda: (got := self.invoke(command)) == {'ok': value} and got, timeout,
                          f'{command} answering {value!r}', interval=0.1)

    def test_minimize_maximize_and_focus(self):
        self.launch(DRIVEN)
        self.assertEqual(self.invoke('plugin:window|maximize'), {'ok': None})
        self.assertEqual(self.wait_for('plugin:window|is_maximized', True), {'ok': True})
        self.assertEqual(self.invoke('plugin:window|unmaximize'), {'ok': None})
        self.assertEqual(self.wait_for('plugin:window|is_maximized', False), {'ok': False})
        self.assertEqual(self.invoke('plugin:window|internal_toggle_maximize'), {'ok': None})
        self.assertEqual(self.wait_for('plugin:window|is_maximized', True), {'ok': True})
        self.assertEqual(self.invoke('plugin:window|internal_toggle_maximize'), {'ok': None})
        self.assertEqual(self.wait_for('plugin:window|is_maximized', False), {'ok': False})

        self.assertEqual(self.invoke('plugin:window|minimize'), {'ok': None})
        self.assertEqual(self.wait_for('plugin:window|is_minimized', True), {'ok': True})
        self.assertEqual(self.invoke('plugin:window|set_focus'), {'ok': None})
        # Focusing a minimised window must not restore it; a restore would come within a moment.
        holds_for(lambda: self.invoke('plugin:window|is_minimized') == {'ok': True}, 0.5, 'the window stays minimised')

    def test_close_ends_the_process_with_status_0(self):
        self.launch(DRIVEN)
        self.server.scripts.put({'id': 0, 'code': "invokeResult('plugin:window|close')"})
        self.assertEqual(self.exit_status(), 0)
        self.assert_quiet()


class drag_regions(shell_test):
    window_manager = True

    def bar_point(self):
        x, y, width, height = self.geometry(self.window_id())
        return x + (width - 1280) // 2 + 300, y + (height - 800) // 2 + 30

    def drag(self, start, steps, done, what):
        """Presses at `start`, moves through `steps` and releases once done() holds.

        The window manager follows the pointer only once the shell has asked it to (the page's press goes through
        the bridge first), and it places the window by where the pointer is at each motion. So the pointer keeps
        arriving at the last step, through a neighbouring point, until done() holds: a drag that started late
        still ends where the pointer does, and one that never starts fails."""
        self.move_pointer(*start)
        self.xrun('xdotool', 'mousedown', '1')
        for point in steps:
            self.move_pointer(*point)
        last = steps[-1]

        def arrived():
            self.move_pointer(last[0] - 1, last[1])
            self.move_pointer(*last)
            return done()

        try:
            wait_until(arrived, 10, what, interval=0.1)
        finally:
            self.xrun('xdotool', 'mouseup', '1')

    def test_a_drag_on_a_drag_region_moves_the_window_by_the_pointer_travel(self):
        self.launch(DRIVEN)
        before = self.invoke('plugin:window|outer_position')['ok']
        px, py = self.bar_point()

        def travel():
            after = self.invoke('plugin:window|outer_position')['ok']
            return after['x'] - before['x'], after['y'] - before['y']

        self.drag((px, py), [(px + 12 * step, py + 7 * step) for step in range(1, 11)],
                  lambda: travel() == (120, 70), 'the window following the pointer')
        # The release leaves the window where the drag took it.
        self.assertEqual(travel(), (120, 70))

    def test_double_click_maximizes_on_release_unless_the_pointer_moved(self):
        self.launch(DRIVEN)
        px, py = self.bar_point()
        # A release one pixel away from the second press does nothing.
        self.move_pointer(px, py)
        # One command, so the second press comes soon enough to make a double click.
        self.xrun('xdotool', 'click', '1', 'mousedown', '1', 'mousemove', '--sync', str(px + 1), str(py), 'mouseup', '1')
        # Nothing to wait for but time: a wrong toggle would show within the second the real one takes below.
        holds_for(lambda: self.invoke('plugin:window|is_maximized') == {'ok': False}, 1, 'the window stays as it is')
        self.move_pointer(px + 40, py)
        self.xrun('xdotool', 'click', '--repeat', '2', '--delay', '80', '1')
        wait_until(lambda: self.invoke('plugin:window|is_maximized') == {'ok': True}, 5, 'the window maximised',
                   interval=0.1)

    def test_start_resize_dragging_resizes_from_the_east_edge(self):
        self.launch(DRIVEN)
        x, y, width, height = self.geometry(self.window_id())
        px, py = x + (width - 1280) // 2 + 100, y + (height - 800) // 2 + 150
        width = lambda: self.invoke('plugin:window|inner_size')['ok']['width']
        self.drag((px, py), [(px + 10 * step, py) for step in range(1, 11)], lambda: width() == 1380,
                  'the window growing with the pointer')
        self.assertEqual(width(), 1380)


if __name__ == '__main__':
    unittest.main()
