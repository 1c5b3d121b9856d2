"""The page library (client/velmora.js) in the real shell: a page imports it as a module and reaches each command
group through it, and what the shell answers comes back typed."""
import json
import re
import unittest

from harness import BLOCK_SCHEME as BLOCKING_POLICY, CLIENT, fixture, shell_test, wait_until

# Blocks the ipc scheme, so the page moves to the message road for good.
BLOCK_SCHEME = {'Content-Security-Policy': BLOCKING_POLICY}

PAGE = fixture('''<script type="module">
import * as velmora from '/client/velmora.js';
window.velmora = velmora;
// A library call's outcome as JSON: the value with the name of its class, or what it was rejected with.
window.outcome = async function (promise) {
  try {
    const value = await promise;
    const cls = value === null || value === undefined ? null : value.constructor.name;
    const plain = value instanceof Uint8Array ? Array.from(value) : value;
    return {cls: cls, value: plain === undefined ? null : plain};
  } catch (e) {
    return {error: {velmora: e instanceof velmora.VelmoraError, isError: e instanceof Error, name: e.name,
                    message: e.message, command: e.command === undefined ? null : e.command}};
  }
};
window.heard = [];
window.hear = function (tag) {
  return function (e) { heard.push({tag: tag, event: e.event, payload: e.payload, id: e.id}); };
};
// Deliveries and replies reach the page on separate paths: wait for `count` events, then hand them over.
window.takeHeard = async function (count, ms) {
  await waitFor(() => heard.length >= count, ms || 5000);
  return heard.splice(0);
};
report('ready', true);
serveTests();
</script>''')


def declared_values():
    """The names that velmora.d.ts declares as values (functions, classes, constants, enums)."""
    text = (CLIENT / 'velmora.d.ts').read_text()
    return sorted(set(re.findall(r'^export declare (?:function|class|const|enum) (\w+)', text, re.M)))


def shell_error(message, command):
    return {'error': {'velmora': True, 'isError': True, 'name': 'VelmoraError', 'message': message,
                      'command': command}}


class client_library(shell_test):
    def call(self, expression, timeout=20):
        """The outcome of a library call written as a JavaScript expression over `velmora`."""
        return self.js(f'outcome((async () => {expression})())', timeout)

    def value(self, expression):
        got = self.call(expression)
        self.assertIn('value', got, f'{expression} failed: {got}')
        return got['value']

    def test_the_module_exports_exactly_what_its_declarations_declare(self):
        self.launch(PAGE)
        exported = self.js('Object.keys(velmora).sort()')
        self.assertEqual(exported, declared_values())
        self.assertTrue(self.js('velmora.isVelmora()'))
        self.assert_quiet()

    def test_app_identity(self):
        self.launch(PAGE)
        cases = [
            ('getName', 'name', 'Velmora'),
            ('getVersion', 'version', '1.0.0'),
            ('getIdentifier', 'identifier', 'example.velmora.desktop'),
            ('getFrameworkVersion', 'framework_version', '2.10.3'),
            ('getBundleType', 'bundle_type', 'app'),
        ]
        for function, command, expected in cases:
            with self.subTest(function=function):
                self.assertEqual(self.invoke(f'plugin:app|{command}'), {'ok': expected})
                self.assertEqual(self.call(f'velmora.app.{function}()'), {'cls': 'String', 'value': expected})
                self.assertEqual(self.call(f'velmora.{function}()'), {'cls': 'String', 'value': expected})
        self.assertEqual(self.js('Object.values(velmora.BundleType).sort()'),
                         ['app', 'appimage', 'deb', 'msi', 'nsis', 'rpm'])
        self.assert_quiet()

    def test_window_queries_answer_what_the_commands_answer_as_typed_objects(self):
        self.launch(PAGE)
        self.assertEqual(self.call('velmora.getCurrentWindow().label'), {'cls': 'String', 'value': 'main'})
        # Method, command, class of the answer. Classes of positions and sizes carry a "type" member.
        cases = [
            ('scaleFactor', 'scale_factor', 'Number'),
            ('innerPosition', 'inner_position', 'PhysicalPosition'),
            ('outerPosition', 'outer_position', 'PhysicalPosition'),
            ('innerSize', 'inner_size', 'PhysicalSize'),
            ('outerSize', 'outer_size', 'PhysicalSize'),
            ('isAlwaysOnTop', 'is_always_on_top', 'Boolean'),
            ('isClosable', 'is_closable', 'Boolean'),
            ('isDecorated', 'is_decorated', 'Boolean'),
            ('isEnabled', 'is_enabled', 'Boolean'),
            ('isFocused', 'is_focused', 'Boolean'),
            ('isFullscreen', 'is_fullscreen', 'Boolean'),
            ('isMaximizable', 'is_maximizable', 'Boolean'),
            ('isMaximized', 'is_maximized', 'Boolean'),
            ('isMinimizable', 'is_minimizable', 'Boolean'),
            ('isMinimized', 'is_minimized', 'Boolean'),
            ('isResizable', 'is_resizable', 'Boolean'),
            ('isVisible', 'is_visible', 'Boolean'),
            ('theme', 'theme', 'String'),
            ('title', 'title', 'String'),
        ]
        for method, command, cls in cases:
            with self.subTest(method=method):
                raw = self.invoke(f'plugin:window|{command}')['ok']
                got = self.call(f'velmora.getCurrentWindow().{method}()')
                self.assertEqual(got['cls'], cls)
                if cls.startswith('Physical'):
                    self.assertEqual(got['value'], {'type': 'Physical', **raw})
                else:
                    self.assertEqual(got['value'], raw)
        # Values that tell the queries apart, so that no method asks another's command.
        self.assertEqual(self.value('velmora.getCurrentWindow().title()'), 'Velmora')
        self.assertTrue(self.value('velmora.getCurrentWindow().isVisible()'))
        self.assertFalse(self.value('velmora.getCurrentWindow().isFullscreen()'))
        self.assertEqual(self.value('velmora.getCurrentWindow().innerSize()'),
                         {'type': 'Physical', 'width': 1280, 'height': 800})
        self.assertEqual(self.value('velmora.getCurrentWindow().innerSize().then(s => s.toLogical(2))'),
                         {'type': 'Logical', 'width': 640, 'height': 400})

        monitor = self.invoke('plugin:window|current_monitor')['ok']
        typed = {**monitor, 'size': {'type': 'Physical', **monitor['size']},
                 'position': {'type': 'Physical', **monitor['position']},
                 'workArea': {'position': {'type': 'Physical', **monitor['workArea']['position']},
                              'size': {'type': 'Physical', **monitor['workArea']['size']}}}
        self.assertEqual(monitor['size'], {'width': 1920, 'height': 1080})
        self.assertEqual(self.value('velmora.currentMonitor()'), typed)
        self.assertEqual(self.value('velmora.primaryMonitor()'), typed)
        self.assertEqual(self.value('velmora.availableMonitors()'), [typed])
        self.assertEqual(self.value('velmora.monitorFromPoint(10, 10)'), typed)
        self.assertEqual(self.call('velmora.monitorFromPoint(-5000, -5000)'), {'cls': None, 'value': None})
        self.assertEqual(self.call('velmora.monitorFromPoint(10, 10).then(m => m.size.constructor.name)')['value'],
                         'PhysicalSize')
        self.move_pointer(321, 123)
        self.assertEqual(self.call('velmora.cursorPosition()'),
                         {'cls': 'PhysicalPosition', 'value': {'type': 'Physical', 'x': 321, 'y': 123}})

        self.assertEqual(self.value('velmora.getAllWindows().then(ws => ws.map(w => [w.constructor.name, w.label]))'),
                         [['Window', 'main']])
        self.assertEqual(self.value('velmora.Window.getByLabel("main").then(w => w.label)'), 'main')
        self.assertEqual(self.call('velmora.Window.getByLabel("nowhere")'), {'cls': None, 'value': None})
        self.assertEqual(self.call('new velmora.Window("nowhere").title()'),
                         shell_error('window not found', 'plugin:window|title'))
        self.assert_quiet()

    def test_webview_position_size_and_list(self):
        self.launch(PAGE)
        self.assertEqual(self.value('(() => { const w = velmora.getCurrentWebview(); '
                                    'return [w.constructor.name, w.label, w.window.constructor.name, w.window.label]; })()'),
                         ['Webview', 'main', 'Window', 'main'])
        self.assertEqual(self.call('velmora.getCurrentWebview().position()'),
                         {'cls': 'PhysicalPosition', 'value': {'type': 'Physical', 'x': 0, 'y': 0}})
        inner = self.invoke('plugin:window|inner_size')['ok']
        self.assertEqual(self.call('velmora.getCurrentWebview().size()'),
                         {'cls': 'PhysicalSize', 'value': {'type': 'Physical', **inner}})
        self.assertEqual(self.value('velmora.getAllWebviews().then(ws => ws.map(w => [w.label, w.window.label]))'),
                         [['main', 'main']])
        self.assertEqual(self.call('velmora.Webview.getByLabel("nowhere")'), {'cls': None, 'value': None})
        self.assertEqual(self.call('new velmora.Webview(velmora.getCurrentWindow(), "nowhere").size()'),
                         shell_error('webview not found', 'plugin:webview|webview_size'))
        self.assert_quiet()

    def test_paths(self):
        self.launch(PAGE)
        home = self.shell.home
        cases = [
            ('velmora.homeDir()', home),
            ('velmora.appConfigDir()', f'{home}/.config/example.velmora.desktop'),
            ('velmora.path.appConfigDir()', f'{home}/.config/example.velmora.desktop'),
            ('velmora.appLogDir()', f'{home}/.local/share/example.velmora.desktop/logs'),
            ('velmora.cacheDir()', f'{home}/.cache'),
            ('velmora.runtimeDir()', home),
            ('velmora.executableDir()', f'{home}/.local/bin'),
            ('velmora.tempDir()', '/tmp'),
            ('velmora.resolveDirectory(velmora.BaseDirectory.Home, "")', f'{home}/'),
            ('velmora.resolveDirectory(velmora.BaseDirectory.Cache, "/var/x")', '/var/x'),
            ('velmora.resolveDirectory(velmora.BaseDirectory.AppData, "a.json")',
             f'{home}/.local/share/example.velmora.desktop/a.json'),
            ('velmora.join("a", "/b", "c/..")', 'a/b'),
            ('velmora.join()', '.'),
            ('velmora.resolve("a", "/b", "c/..")', '/b'),
            ('velmora.normalize("a//b/./c/../d")', 'a/b/d'),
            ('velmora.dirname("/a/b")', '/a'),
            ('velmora.extname("x/archive.tar.gz")', 'gz'),
            ('velmora.basename("/x/report.txt", "txt")', 'report.'),
            ('velmora.basename("/x/report.txt", ".txt")', 'report'),
            ('velmora.basename("a/b/")', 'b'),
            ('velmora.isAbsolute("/a")', True),
            ('velmora.isAbsolute("a")', False),
            ('velmora.sep()', '/'),
            ('velmora.delimiter()', ':'),
            ('velmora.path.BaseDirectory.AppConfig', 13),
            ('velmora.BaseDirectory.Template', 23),
        ]
        for expression, expected in cases:
            with self.subTest(expression=expression):
                self.assertEqual(self.value(expression), expected)
        failures = [
            ('velmora.extname(".profile")', 'path does not have an extension', 'plugin:path|extname'),
            ('velmora.dirname("/")', 'path does not have a parent', 'plugin:path|dirname'),
            ('velmora.basename("/")', 'path does not have a basename', 'plugin:path|basename'),
        ]
        for expression, message, command in failures:
            with self.subTest(expression=expression):
                self.assertEqual(self.call(expression), shell_error(message, command))
        self.assert_quiet()

    def test_listen_emit_unlisten_and_once(self):
        self.launch(PAGE)
        self.js('''(async () => {
          window.offTick = await velmora.listen('client/tick', hear('tick'));
          window.offSentinel = await velmora.listen('client/sentinel', hear('sentinel'));
        })()''')
        self.assertTrue(self.js('typeof offTick === "function"'))
        self.assertEqual(self.call('velmora.emit("client/tick", {b: 1, a: 2})'), {'cls': None, 'value': None})
        heard = self.js('takeHeard(1)')
        self.assertEqual([(h['tag'], h['event'], h['payload']) for h in heard], [('tick', 'client/tick', {'a': 2, 'b': 1})])
        tick_id = heard[0]['id']

        # Unlisten removes the page's callback as well as the shell's entry.
        handler_registered = (f'__velmoraBridge.callbacks.has(window.__internal_unstable_listeners_object_id__'
                              f'["client/tick"][{tick_id}].handlerId)')
        self.assertTrue(self.js(handler_registered))
        self.assertEqual(self.call('offTick()'), {'cls': None, 'value': None})
        self.assertFalse(self.js(handler_registered))
        # Scripts for a page run in the order queued: once the sentinel is heard, a tick would have come first.
        self.js('velmora.emit("client/tick").then(() => velmora.emit("client/sentinel"))')
        self.assertEqual([h['tag'] for h in self.js('takeHeard(1)')], ['sentinel'])
        self.assertEqual(self.js('takeHeard(1, 300)'), [])

        # once: the first event only, and its callback is gone after it.
        callbacks_before = self.js('__velmoraBridge.callbacks.size')
        self.js('velmora.once("client/once", hear("once"))')
        self.js('velmora.emit("client/once", 1)')
        self.assertEqual([(h['tag'], h['payload']) for h in self.js('takeHeard(1)')], [('once', 1)])
        self.js('velmora.emit("client/once", 2).then(() => velmora.emit("client/sentinel"))')
        self.assertEqual([h['tag'] for h in self.js('takeHeard(1)')], ['sentinel'])
        self.assertEqual(self.js('takeHeard(1, 300)'), [])
        wait_until(lambda: self.js('__velmoraBridge.callbacks.size') == callbacks_before, 5,
                   'the once listener dropping its callback')
        self.assert_quiet()

    def test_targets_of_emit_to_and_of_window_and_webview_listeners(self):
        self.launch(PAGE)
        self.js('''(async () => {
          await velmora.listen('client/e', hear('any'));
          await velmora.listen('client/e', hear('label-main'), {target: 'main'});
          await velmora.listen('client/e', hear('app'), {target: {kind: 'App'}});
          await velmora.getCurrentWindow().listen('client/e', hear('window'));
          await velmora.getCurrentWebview().listen('client/e', hear('webview'));
          await velmora.listen('client/e', hear('window-other'), {target: {kind: 'Window', label: 'other'}});
        })()''')
        cases = [
            ('velmora.emit("client/e", 1)', ['any', 'app', 'label-main', 'webview', 'window', 'window-other']),
            ('velmora.emitTo("main", "client/e", 1)', ['any', 'label-main', 'webview', 'window']),
            ('velmora.emitTo({kind: "Window", label: "main"}, "client/e", 1)', ['any', 'label-main', 'window']),
            ('velmora.getCurrentWindow().emitTo({kind: "Webview", label: "main"}, "client/e", 1)',
             ['any', 'label-main', 'webview']),
            ('velmora.emitTo({kind: "App"}, "client/e", 1)', ['any', 'app']),
            ('velmora.emitTo("other", "client/e", 1)', ['any', 'window-other']),
        ]
        for expression, tags in cases:
            with self.subTest(expression=expression):
                self.assertEqual(self.call(expression), {'cls': None, 'value': None})
                self.assertEqual(sorted(h['tag'] for h in self.js(f'takeHeard({len(tags)})')), tags)
                self.assertEqual(self.js('takeHeard(1, 200)'), [])
        self.assert_quiet()

    def test_a_refused_listen_leaves_no_page_callback_behind(self):
        self.launch(PAGE)
        before = self.js('__velmoraBridge.callbacks.size')
        self.assertEqual(self.call('velmora.listen("a b", () => {})'), shell_error(
            'invalid args `event` for command `listen`: Event name must include only alphanumeric characters, '
            '`-`, `/`, `:` and `_`.', 'plugin:event|listen'))
        self.assertEqual(self.js('__velmoraBridge.callbacks.size'), before)
        self.assert_quiet()

    def test_images_are_made_read_back_and_closed(self):
        self.launch(PAGE)
        cases = [
            ('new Uint8Array([1, 2, 3, 4, 250, 251, 252, 253])', 2, 1),
            ('[9, 8, 7, 6]', 1, 1),
            ('new Uint8Array([0, 255, 0, 255]).buffer', 1, 1),
            ('[]', 3, 5),
        ]
        for pixels, width, height in cases:
            with self.subTest(pixels=pixels):
                self.js(f'velmora.Image.new({pixels}, {width}, {height}).then(i => window.image = i)')
                rid = self.value('image.rid')
                self.assertTrue(self.js('image instanceof velmora.Resource'))
                expected = self.js(f'Array.from(new Uint8Array({pixels}))')
                self.assertEqual(self.call('image.rgba()'), {'cls': 'Uint8Array', 'value': expected})
                self.assertEqual(self.value('image.size()'), {'width': width, 'height': height})
                # An Image given where the shell expects an image goes as its resource id.
                self.assertEqual(self.call('velmora.invoke("plugin:image|size", {rid: image})')['value'],
                                 {'width': width, 'height': height})
                self.assertEqual(self.call('image.close()'), {'cls': None, 'value': None})
                invalid = f'The resource id {rid} is invalid.'
                self.assertEqual(self.call('image.close()'), shell_error(invalid, 'plugin:resources|close'))
                self.assertEqual(self.call('image.size()'), shell_error(invalid, 'plugin:image|size'))
        self.assertEqual(self.call('velmora.Image.fromBytes(new Uint8Array([137, 80]))'), shell_error(
            'reading an image from encoded bytes is only supported when ICO or PNG decoding is built in',
            'plugin:image|from_bytes'))
        self.assertEqual(self.call('velmora.Image.fromPath("/tmp/a.png")'), shell_error(
            'reading an image from a file path is only supported when ICO or PNG decoding is built in',
            'plugin:image|from_path'))
        self.assert_quiet()

    def test_a_channel_travels_as_its_callback_and_hands_messages_on_in_index_order(self):
        self.launch(PAGE)
        self.js('''(async () => {
          window.got = [];
          window.channel = new velmora.Channel(m => got.push(m));
          await velmora.listen('client/channel', hear('channel'));
        })()''')
        channel_id = self.js('channel.id')
        # Through the bridge's JSON writer, as any command argument goes.
        self.js('velmora.emit("client/channel", {handler: channel, nested: [channel]})')
        self.assertEqual(self.js('takeHeard(1)')[0]['payload'],
                         {'handler': f'__CHANNEL__:{channel_id}', 'nested': [f'__CHANNEL__:{channel_id}']})
        # What the shell's callback scripts hand the channel, arriving out of order: (what arrives, what the page
        # has received so far, whether the channel's callback is still registered).
        steps = [
            ({'message': 'c', 'index': 2}, [], True),
            ({'end': True, 'index': 4}, [], True),
            ({'message': 'a', 'index': 0}, ['a'], True),
            ({'message': 'a again', 'index': 0}, ['a'], True),
            ({'message': 'b', 'index': 1}, ['a', 'b', 'c'], True),
            ({'message': {'d': [1]}, 'index': 3}, ['a', 'b', 'c', {'d': [1]}], False),
        ]
        for arriving, received, registered in steps:
            with self.subTest(arriving=arriving):
                self.js(f'__velmoraBridge.runCallback(channel.id, {json.dumps(arriving)})')
                self.assertEqual(self.js('got'), received)
                self.assertEqual(self.js('__velmoraBridge.callbacks.has(channel.id)'), registered)
        # A handler set later takes over.
        self.js('''(() => {
          window.later = [];
          window.second = new velmora.Channel();
          second.onmessage = m => later.push(m);
          __velmoraBridge.runCallback(second.id, {message: 1, index: 0});
          __velmoraBridge.runCallback(second.id, {end: true, index: 1});
        })()''')
        self.assertEqual(self.js('later'), [1])
        self.assertFalse(self.js('__velmoraBridge.callbacks.has(second.id)'))
        self.assert_quiet()

    def test_each_item_kind_carries_the_item_commands_it_accepts(self):
        self.launch(PAGE)
        result = self.value('''{
          const m = velmora;
          const item = await m.MenuItem.new({text: 'Plain'});
          const check = await m.CheckMenuItem.new({text: 'Check', checked: false});
          const icon = await m.IconMenuItem.new({text: 'Icon'});
          const sub = await m.Submenu.new({text: 'Sub', items: []});
          const copy = await m.PredefinedMenuItem.new({item: 'Copy'});
          await item.setText('Renamed');
          await item.setEnabled(false);
          await item.setAccelerator('CmdOrCtrl+Shift+S');
          await check.setChecked(true);
          await icon.setIcon(null);
          await sub.setEnabled(false);
          const own = (o) => ['text', 'setText', 'isEnabled', 'setEnabled', 'setAccelerator', 'setIcon']
              .filter(name => typeof o[name] === 'function');
          return {texts: [await item.text(), await check.text(), await icon.text(), await sub.text(), await copy.text()],
                  enabled: [await item.isEnabled(), await check.isEnabled(), await sub.isEnabled()],
                  checked: await check.isChecked(),
                  methods: [own(item), own(check), own(icon), own(sub), own(copy)],
                  enumerable: Object.keys(Object.getPrototypeOf(item))};
        }''')
        self.assertEqual(result['texts'], ['Renamed', 'Check', 'Icon', 'Sub', 'Copy'])
        self.assertEqual(result['enabled'], [False, True, False])
        self.assertTrue(result['checked'])
        item_methods = ['text', 'setText', 'isEnabled', 'setEnabled', 'setAccelerator']
        self.assertEqual(result['methods'], [item_methods, item_methods, item_methods + ['setIcon'],
                                             ['text', 'setText', 'isEnabled', 'setEnabled', 'setIcon'],
                                             ['text', 'setText']])
        self.assertEqual(result['enumerable'], [])

    def test_failures_are_velmora_errors_with_the_shell_text_on_both_roads(self):
        for road, headers in {'main': {}, 'fallback': BLOCK_SCHEME}.items():
            with self.subTest(road=road):
                self.server.extra_headers = headers
                try:
                    self.launch(PAGE)
                    self.assertEqual(self.call('velmora.invoke("plugin:window|set_title", {title: "x"})'),
                                     shell_error('Command plugin:window|set_title not allowed by ACL',
                                                 'plugin:window|set_title'))
                    self.assertEqual(self.call('velmora.invoke("plugin:tray|new")'),
                                     shell_error('plugin tray not found', 'plugin:tray|new'))
                    self.assertEqual(self.call('velmora.getCurrentWindow().startResizeDragging("Up")')['error']
                                     ['message'][:60],
                                     'invalid args `value` for command `start_resize_dragging`: un')
                    # A payload the page cannot write is the caller's fault, not the shell's: it stays what it was.
                    cyclic = self.call('(() => { const o = {}; o.o = o; return velmora.emit("client/x", o); })()')
                    self.assertEqual({k: cyclic['error'][k] for k in ('velmora', 'isError', 'name')},
                                     {'velmora': False, 'isError': True, 'name': 'TypeError'})
                    # The road still works after failures.
                    self.assertEqual(self.value('velmora.getVersion()'), '1.0.0')
                    if road == 'main':
                        self.assert_quiet()
                finally:
                    self.shell.kill()


class client_window_actions(shell_test):
    # Maximising needs a window manager.
    window_manager = True

    def test_maximize_and_toggle_reach_the_window(self):
        self.launch(PAGE)

        def maximized():
            return self.js('outcome(velmora.getCurrentWindow().isMaximized())')['value']

        def wm_state():
            return self.xrun('xprop', '-id', self.window_id(), '_NET_WM_STATE')

        self.assertFalse(maximized())
        self.assertEqual(self.js('outcome(velmora.getCurrentWindow().maximize())'), {'cls': None, 'value': None})
        wait_until(maximized, 5, 'the window maximised')
        self.assertIn('_NET_WM_STATE_MAXIMIZED_VERT', wm_state())
        self.assertEqual(self.js('outcome(velmora.getCurrentWindow().toggleMaximize())'), {'cls': None, 'value': None})
        wait_until(lambda: maximized() is False, 5, 'the window restored')
        self.assertNotIn('_NET_WM_STATE_MAXIMIZED_VERT', wm_state())
        self.assert_quiet()


if __name__ == '__main__':
    unittest.main()
