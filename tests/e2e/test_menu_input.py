"""Menu items read and changed by the page, and the keys and clicks that reach menus in the real shell: the
application menu's shortcuts, a page that keeps a shortcut for itself, and the page's context menu."""
import json
import time

from harness import fixture, holds_for, shell_test, wait_until

PREFIX = 'velmora://'
UNSUPPORTED_KEY = ('menu error: Couldn\'t recognize "{}" as a valid key for accelerator, if you feel like it should '
                   'be, please report this to https://issues.velmora.example/desktop')
UNEXPECTED_KIND = 'unexpected menu item kind'

HELPERS = '''<script>
window.clicks = [];
window.keys = [];
// A kept callback for click messages, as the "handler" argument of the menu commands.
window.channel = function (tag) {
  const id = window.__velmoraBridge.transformCallback(m => {
    if (m && 'message' in m) clicks.push(tag + ':' + m.message);
  }, false);
  return '__CHANNEL__:' + id;
};
// [rid, id] of a new object of the kind, with its clicks on the channel tagged with the kind.
window.make = async function (kind, options) {
  const made = await invokeResult('plugin:menu|new', {kind, options, handler: channel(kind)});
  if (!('ok' in made)) throw new Error(kind + ': ' + JSON.stringify(made));
  return made.ok;
};
// Every listener call is kept; with `now` it is also reported at once, synchronously: the page may be gone next.
window.heard = [];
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
addEventListener('keydown', e => {
  if (!e.ctrlKey || e.key === 'Control') return;
  keys.push('ctrl+' + e.key);
  if (window.keepKeys && keepKeys.includes(e.key)) e.preventDefault();
});
addEventListener("load", () => { report("ready"); serveTests(); });
</script>'''

DRIVEN = fixture(HELPERS)

# Every kind of item, made by "new"; the Menu is there to be refused.
OBJECTS = {
    'MenuItem': {'text': 'Plain', 'accelerator': 'Ctrl+K'},
    'Predefined': {'item': 'Copy'},
    'Submenu': {'text': 'Sub', 'items': [{'text': 'inside'}]},
    'Check': {'text': 'Check', 'checked': False},
    'Icon': {'text': 'Icon', 'icon': 'Add'},
    'Menu': {'items': [{'text': 'child'}]},
}


class menu_items(shell_test):
    def make_all(self):
        made = self.js(f'''(async () => {{
          const out = {{}};
          for (const [kind, options] of Object.entries({json.dumps(OBJECTS)}))
            out[kind] = (await make(kind, options))[0];
          return out;
        }})()''')
        self.assertEqual(sorted(made), sorted(OBJECTS))
        return made

    def test_each_item_command_takes_its_kinds_and_refuses_another(self):
        self.launch(DRIVEN)
        rids = self.make_all()
        # command, arguments beyond "rid" and "kind", {accepted kind: reply}, (refused kind, error).
        # "is_checked" and "set_checked" take no kind: any object that is not a check item is an unknown id to them.
        invalid = lambda kind: f'The resource id {rids[kind]} is invalid.'
        table = [
            ('set_text', {'text': 'A && B'},
             {k: None for k in ('MenuItem', 'Predefined', 'Submenu', 'Check', 'Icon')}, ('Menu', UNEXPECTED_KIND)),
            ('text', {}, {k: 'A & B' for k in ('MenuItem', 'Predefined', 'Submenu', 'Check', 'Icon')},
             ('Menu', UNEXPECTED_KIND)),
            ('set_enabled', {'enabled': False}, {k: None for k in ('MenuItem', 'Submenu', 'Check', 'Icon')},
             ('Predefined', UNEXPECTED_KIND)),
            ('is_enabled', {}, {k: False for k in ('MenuItem', 'Submenu', 'Check', 'Icon')},
             ('Predefined', UNEXPECTED_KIND)),
            ('set_accelerator', {'accelerator': 'Shift+F5'}, {k: None for k in ('MenuItem', 'Check', 'Icon')},
             ('Submenu', UNEXPECTED_KIND)),
            ('set_checked', {'checked': True}, {'Check': None}, ('MenuItem', invalid('MenuItem'))),
            ('is_checked', {}, {'Check': True}, ('Icon', invalid('Icon'))),
            ('set_icon', {'icon': 'Remove'}, {k: None for k in ('Submenu', 'Icon')}, ('MenuItem', UNEXPECTED_KIND)),
            ('set_icon', {'icon': None}, {k: None for k in ('Submenu', 'Icon')}, ('Check', UNEXPECTED_KIND)),
        ]
        for command, extra, accepted, (refused, error) in table:
            for kind, reply in [*accepted.items(), (refused, None)]:
                with self.subTest(command=command, kind=kind):
                    got = self.invoke(f'plugin:menu|{command}', {'rid': rids[kind], 'kind': kind, **extra})
                    self.assertEqual(got, {'err': error} if kind == refused else {'ok': reply})
        # The refusals changed nothing: each object is as the accepted commands left it.
        self.assertEqual(self.invoke('plugin:menu|text', {'rid': rids['Predefined'], 'kind': 'Predefined'}),
                         {'ok': 'A & B'})
        self.assertEqual(len(self.invoke('plugin:menu|items', {'rid': rids['Menu'], 'kind': 'Menu'})['ok']), 1)
        self.assertEqual(self.invoke('plugin:menu|is_enabled', {'rid': rids['MenuItem'], 'kind': 'MenuItem'}),
                         {'ok': False})

    def test_with_two_bad_arguments_the_one_listed_first_is_the_answer(self):
        self.launch(DRIVEN)
        rids = self.make_all()
        unknown = 999999
        # Every argument is read before the resource id is looked up.
        table = [
            ('set_text', {'rid': 'x', 'kind': 'MenuItem', 'text': 5}, 'rid'),
            ('set_text', {'rid': rids['MenuItem'], 'kind': 'Nothing', 'text': 5}, 'kind'),
            ('set_enabled', {'rid': 'x', 'kind': 'MenuItem', 'enabled': 'no'}, 'rid'),
            ('set_enabled', {'rid': rids['MenuItem'], 'kind': 7, 'enabled': 'no'}, 'kind'),
            ('set_accelerator', {'rid': 'x', 'kind': 'MenuItem', 'accelerator': 5}, 'rid'),
            ('set_accelerator', {'rid': rids['MenuItem'], 'kind': 'Nothing', 'accelerator': 5}, 'kind'),
            ('set_icon', {'rid': 'x', 'kind': 'Icon', 'icon': True}, 'rid'),
            ('set_icon', {'rid': rids['Icon'], 'kind': 'Nothing', 'icon': True}, 'kind'),
            ('set_checked', {'rid': unknown, 'checked': 'yes'}, 'checked'),
            ('set_as_window_menu', {'rid': unknown, 'window': 5}, 'window'),
        ]
        for command, args, first in table:
            with self.subTest(command=command, first=first):
                got = self.invoke(f'plugin:menu|{command}', args)
                self.assertIn('err', got)
                self.assertTrue(got['err'].startswith(f'invalid args `{first}` for command `{command}`'), got)

    def test_new_reads_only_the_options_its_kind_uses(self):
        self.launch(DRIVEN)
        ignored = {
            'Menu': {'text': 5, 'enabled': 'x', 'accelerator': 1, 'checked': 2, 'item': 3, 'icon': 4, 'id': 'menu'},
            'MenuItem': {'text': 'Plain', 'checked': 'x', 'item': 3, 'icon': 4, 'items': 5},
            'Check': {'text': 'Check', 'item': 3, 'icon': 4, 'items': 5},
            'Icon': {'text': 'Icon', 'checked': 'x', 'item': 3, 'items': 5},
            'Submenu': {'text': 'Sub', 'checked': 'x', 'item': 3, 'accelerator': 1},
            'Predefined': {'item': 'Copy', 'id': 5, 'enabled': 'x', 'checked': 'x', 'accelerator': 1, 'icon': 4,
                           'items': 5},
        }
        for kind, options in ignored.items():
            with self.subTest(kind=kind):
                got = self.invoke('plugin:menu|new', {'kind': kind, 'options': options, 'handler': '__CHANNEL__:1'})
                self.assertIn('ok', got)
        # A key the kind uses is still read.
        got = self.invoke('plugin:menu|new', {'kind': 'MenuItem', 'options': {'text': 5}, 'handler': '__CHANNEL__:1'})
        self.assertTrue(got['err'].startswith('invalid args `options` for command `new`'), got)

    def test_a_shortcut_without_a_key_equivalent_fails_and_an_unknown_key_clears_it(self):
        self.launch(DRIVEN)
        cases = [
            ('Cmd+NumpadAdd', {'err': UNSUPPORTED_KEY.format('NumpadAdd')}),
            ('CmdOrCtrl+NumLock', {'err': UNSUPPORTED_KEY.format('NumLock')}),
            ('Cmd+Plus', {'ok': None}),
            ('Cmd+Shift', {'ok': None}),
            (None, {'ok': None}),
        ]
        for kind in ('MenuItem', 'Check', 'Icon'):
            rid = self.js(f'make({json.dumps(kind)}, {json.dumps(OBJECTS[kind])}).then(m => m[0])')
            for accelerator, expected in cases:
                with self.subTest(kind=kind, accelerator=accelerator):
                    self.assertEqual(self.invoke('plugin:menu|set_accelerator',
                                                 {'rid': rid, 'kind': kind, 'accelerator': accelerator}), expected)

    def test_images_and_menu_items_are_not_each_other(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const image = (await invokeResult("plugin:image|new", {rgba: [1, 2, 3, 4], width: 1, height: 1})).ok;
          const [item] = await make("MenuItem", {text: "Plain"});
          const [icon] = await make("Icon", {text: "Icon"});
          return {image, item, icon,
            imageAsItem: await invokeResult("plugin:menu|text", {rid: image, kind: "MenuItem"}),
            imageAsChild: await invokeResult("plugin:menu|new", {kind: "Menu", options: {items: [[image, "MenuItem"]]},
                                                                 handler: channel("m")}),
            itemAsImage: await invokeResult("plugin:image|size", {rid: item}),
            itemAsIcon: await invokeResult("plugin:menu|set_icon", {rid: icon, kind: "Icon", icon: item}),
            imageAsIcon: await invokeResult("plugin:menu|set_icon", {rid: icon, kind: "Icon", icon: image}),
          };
        })()''')
        invalid = lambda rid: {'err': f'The resource id {rid} is invalid.'}
        self.assertEqual(got['imageAsItem'], invalid(got['image']))
        self.assertEqual(got['imageAsChild'], invalid(got['image']))
        self.assertEqual(got['itemAsImage'], invalid(got['item']))
        self.assertEqual(got['itemAsIcon'], invalid(got['item']))
        # Both stay what they are.
        self.assertEqual(got['imageAsIcon'], {'ok': None})
        self.assertEqual(self.invoke('plugin:menu|text', {'rid': got['item'], 'kind': 'MenuItem'}), {'ok': 'Plain'})


class menu_keys(shell_test):
    def focused(self):
        wid = self.window_id()
        self.xrun('xdotool', 'windowfocus', '--sync', wid)
        return wid

    def test_control_w_asks_the_window_to_close_and_a_window_listener_keeps_it(self):
        self.launch(DRIVEN)
        self.focused()
        self.assertIn('ok', self.js(f'listenAs("hold", "{PREFIX}close-requested", {{kind: "Window", label: "main"}})'))
        self.xrun('xdotool', 'key', 'ctrl+w')
        self.js('waitFor(() => heard.length > 0, 10000)')
        holds_for(lambda: self.shell.running() and self.invoke('plugin:window|is_visible') == {'ok': True}, 1.5,
                  'the window staying open')
        self.assertEqual(self.js('heard'), [{'tag': 'hold', 'event': PREFIX + 'close-requested', 'payload': None}])

    def test_control_w_without_a_listener_closes_the_window(self):
        self.launch(DRIVEN)
        self.focused()
        self.assertIn('ok', self.js(f'listenAs("any", "{PREFIX}close-requested", {{kind: "Any"}}, true)'))
        self.xrun('xdotool', 'key', 'ctrl+w')
        self.assertEqual(self.report('heard:any'), {'tag': 'any', 'event': PREFIX + 'close-requested',
                                                    'payload': None})
        self.assertEqual(self.exit_status(), 0)

    def test_control_q_ends_the_process_past_a_window_listener(self):
        self.launch(DRIVEN)
        self.focused()
        for tag, target in (('window', {'kind': 'Window', 'label': 'main'}), ('any', {'kind': 'Any'})):
            self.assertIn('ok', self.js(f'listenAs("{tag}", "{PREFIX}close-requested", {json.dumps(target)}, true)'))
        self.xrun('xdotool', 'key', 'ctrl+q')
        self.assertEqual(self.exit_status(), 0)
        heard = [name for name, _, _ in list(self.server.reports.queue) if name.startswith('heard:')]
        self.assertEqual(heard, [], 'a listener heard a close request')
        self.assert_quiet()

    def test_the_editing_shortcuts_copy_one_field_into_another(self):
        self.launch(fixture(HELPERS + '<input id="from" value="one &amp; two"> <input id="to" value="">'))
        self.focused()
        self.js('(document.getElementById("from").focus(), true)')
        self.xrun('xdotool', 'key', 'ctrl+a', 'ctrl+c')
        self.js('(document.getElementById("to").focus(), true)')
        self.xrun('xdotool', 'key', 'ctrl+v')
        self.assertTrue(self.js('waitFor(() => document.getElementById("to").value !== "", 5000)'))
        self.assertEqual(self.js('document.getElementById("to").value'), 'one & two')
        self.assertEqual(self.js('document.getElementById("from").value'), 'one & two')
        self.assertEqual(self.js('keys'), ['ctrl+a', 'ctrl+c', 'ctrl+v'])

    def test_a_shortcut_the_page_handles_does_not_reach_the_application_menu(self):
        for page_keeps in (True, False):
            with self.subTest(page_keeps=page_keeps):
                self.launch(DRIVEN)
                self.focused()
                installed = self.js(f'''(async () => {{
                  window.keepKeys = {json.dumps(['s'] if page_keeps else [])};
                  const [rid] = await make("Menu", {{text: "Top", items: [{{text: "File", items: [
                      {{text: "Save", id: "save", accelerator: "Ctrl+S", handler: channel("save")}}]}}]}});
                  return invokeResult("plugin:menu|set_as_app_menu", {{rid}});
                }})()''')
                self.assertIn('ok', installed)
                self.xrun('xdotool', 'key', 'ctrl+s')
                self.assertTrue(self.js('waitFor(() => keys.length > 0, 5000)'))
                if page_keeps:
                    time.sleep(1)
                    self.assertEqual(self.js('({keys, clicks})'), {'keys': ['ctrl+s'], 'clicks': []})
                else:
                    self.assertTrue(self.js('waitFor(() => clicks.length > 0, 5000)'))
                    self.assertEqual(self.js('({keys, clicks})'), {'keys': ['ctrl+s'], 'clicks': ['save:save']})
                self.shell.kill()


    def test_a_cleared_shortcut_stays_on_the_menu_already_shown_only(self):
        self.launch(DRIVEN)
        self.focused()

        def fired(key):
            self.js('(window.clicks = [], window.keys = [], true)')
            self.xrun('xdotool', 'key', key)
            self.assertTrue(self.js('waitFor(() => keys.length > 0, 5000)'), f'{key} reached the page')
            self.js('sleep(500)')
            return self.js('clicks')

        got = self.js('''(async () => {
          const [item] = await make("MenuItem", {text: "Save", id: "save", accelerator: "Ctrl+S"});
          const [top] = await make("Menu", {items: [{text: "File", items: [[item, "MenuItem"]]}]});
          window.saveItem = item;
          return {installed: await invokeResult("plugin:menu|set_as_app_menu", {rid: top}),
                  keypad: await invokeResult("plugin:menu|set_accelerator",
                                             {rid: item, kind: "MenuItem", accelerator: "Cmd+NumpadAdd"}),
                  unknown: await invokeResult("plugin:menu|set_accelerator",
                                              {rid: item, kind: "MenuItem", accelerator: "Cmd+Plus"})};
        })()''')
        self.assertIn('ok', got['installed'])
        self.assertEqual(got['keypad'], {'err': UNSUPPORTED_KEY.format('NumpadAdd')})
        self.assertEqual(got['unknown'], {'ok': None})
        # The menu already shown keeps Ctrl+S; a menu built afterwards shows the item without a shortcut.
        self.assertEqual(fired('ctrl+s'), ['MenuItem:save'])
        self.assertIn('ok', self.js('''make("Menu", {items: [{text: "Again", items: [[saveItem, "MenuItem"]]}]})
          .then(([top]) => invokeResult("plugin:menu|set_as_app_menu", {rid: top}))'''))
        self.assertEqual(fired('ctrl+s'), [])
        # A good shortcut shows on the places there are.
        self.assertEqual(self.invoke('plugin:menu|set_accelerator', {'rid': self.js('saveItem'), 'kind': 'MenuItem',
                                                                       'accelerator': 'Ctrl+D'}), {'ok': None})
        self.assertEqual(fired('ctrl+d'), ['MenuItem:save'])

CONTEXT_PAGE = fixture(HELPERS + '''
<p id="plain" style="position:absolute;left:40px;top:40px;margin:0;font:20px sans-serif">Plain page text</p>
<input id="field" value="field text" style="position:absolute;left:40px;top:200px;width:300px;height:30px">''',
                       head='<style>html,body{margin:0;height:100%}</style>')


class context_menu(shell_test):
    def menus(self, main):
        """The geometry of each shown window of the shell but its main one. GTK also maps a 10 by 10 window of its own
        off the screen, at -100,-100, while a menu is open: that is no menu."""
        found = []
        for wid in self.xrun('xdotool', 'search', '--onlyvisible', '--pid', str(self.shell.process.pid),
                             check=False).split():
            if wid != main:
                try:
                    x, y, width, height = self.geometry(wid)
                except AssertionError:
                    continue  # gone meanwhile
                if x + width > 0 and y + height > 0:
                    found.append((x, y, width, height))
        return found

    def popup(self, main):
        """The geometry of the shown pop-up menu, once there is one."""
        return wait_until(lambda: (lambda shown: shown[0] if len(shown) == 1 else None)(self.menus(main)), 5,
                          'a pop-up menu')

    def test_only_text_fields_have_a_context_menu_and_it_holds_editing_items(self):
        self.launch(CONTEXT_PAGE)
        main = self.window_id()
        inner = self.invoke('plugin:window|inner_position')['ok']
        scale = self.invoke('plugin:window|scale_factor')['ok']
        left, top = int(inner['x'] / scale), int(inner['y'] / scale)

        self.click(left + 60, top + 50, button=3)
        holds_for(lambda: self.menus(main) == [], 1.5, 'no menu over plain text')

        self.click(left + 100, top + 215, button=3)
        field_menu = self.popup(main)
        self.xrun('xdotool', 'key', 'Escape')
        wait_until(lambda: self.menus(main) == [], 5, 'the context menu closing')

        # The same editing items in a menu of the page's own, opened where the field's was: the two have the same
        # rows when the field's holds nothing else (Back, Forward, Stop and Reload would each add one).
        self.js('''(async () => {
          const [rid] = await make("Menu", {items: [{text: "Cut"}, {text: "Copy"}, {text: "Paste"}, {text: "Delete"},
                                                    {item: "Separator"}, {text: "Select All"}]});
          window.reference = invokeResult("plugin:menu|popup", {rid, kind: "Menu", window: null,
                                                                 at: {Logical: {x: 100, y: 215}}});
          return true;
        })()''')
        reference = self.popup(main)
        self.xrun('xdotool', 'key', 'Escape')
        self.assertEqual(self.js('reference'), {'ok': None})
        self.assertEqual(field_menu[3], reference[3], f'field menu {field_menu}, reference menu {reference}')
