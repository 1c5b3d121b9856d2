"""Menus in the real shell: built and rearranged by the page, shown as pop-ups and as the application menu, and
their clicks delivered on the page's channels."""
import json

from harness import fixture, shell_test, wait_until

HELPERS = '''<script>
window.clicks = [];
// A kept callback for click messages, as the "handler" argument of the menu commands.
window.channel = function (tag) {
  const id = window.__velmoraBridge.transformCallback(m => {
    if (m && 'message' in m) clicks.push(tag + ':' + m.message);
  }, false);
  return '__CHANNEL__:' + id;
};
window.menu = async function (items, kind) {
  const made = await invokeResult('plugin:menu|new', {kind: kind || 'Menu', options: {items: items || [], text: 'S'},
                                                      handler: channel('menu')});
  if (!('ok' in made)) throw new Error(JSON.stringify(made));
  window.lastMenuId = made.ok[1];
  return made.ok[0];
};
window.ITEM = name => ({text: name, id: name});
window.ids = async function (rid, kind) {
  const listed = await invokeResult('plugin:menu|items', {rid, kind: kind || 'Menu'});
  return listed.ok.map(child => child[1]);
};
addEventListener("load", () => { report("ready"); serveTests(); });
</script>'''

DRIVEN = fixture(HELPERS)
ICON_PATH_ERROR = 'expected RGBA image data, found a file path'


class menus(shell_test):
    def test_children_land_where_each_command_puts_them(self):
        self.launch(DRIVEN)
        item = lambda name: {'text': name, 'id': name}
        cases = [
            ('prepend', [item('X')], {'items': [item('A'), item('B')]}, ['B', 'A', 'X']),
            ('insert', [item('X'), item('Y')], {'items': [item('A'), item('B')], 'position': 1},
             ['X', 'A', 'B', 'Y']),
            ('insert', [item('X')], {'items': [item('A')], 'position': 1}, ['X', 'A']),
            ('append', [item('X')], {'items': [item('A'), item('B')]}, ['X', 'A', 'B']),
        ]
        for command, start, args, expected in cases:
            with self.subTest(command=command, expected=expected):
                got = self.js(f'''(async () => {{
                  const rid = await menu({json.dumps(start)});
                  const done = await invokeResult("plugin:menu|{command}",
                                                  Object.assign({{rid, kind: "Menu"}}, {json.dumps(args)}));
                  return {{done, ids: await ids(rid)}};
                }})()''')
                self.assertEqual(got, {'done': {'ok': None}, 'ids': expected})

    def test_a_failing_child_stops_the_command_and_keeps_what_was_added(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const rid = await menu([ITEM("X")]);
          const appended = await invokeResult("plugin:menu|append", {rid, kind: "Menu",
              items: [ITEM("A"), {text: "bad", icon: "/no/such/icon.png"}, ITEM("C")]});
          const past = await invokeResult("plugin:menu|insert", {rid, kind: "Menu", items: [ITEM("Z")], position: 5});
          return {appended, past, ids: await ids(rid)};
        })()''')
        self.assertEqual(got['ids'], ['X', 'A'])
        self.assertEqual(got['appended'], {'err': ICON_PATH_ERROR})
        self.assertEqual(got['past'], {'err': 'menu error: cannot insert at position 5, the menu has only 2 items'})

    def test_removing_and_reading_children(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const rid = await menu([ITEM("X"), ITEM("Y")]);
          const stranger = await invokeResult("plugin:menu|new", {kind: "MenuItem", options: {text: "Z"},
                                                                  handler: channel("z")});
          const notChild = await invokeResult("plugin:menu|remove", {rid, kind: "Menu",
                                                                     item: [stranger.ok[0], "MenuItem"]});
          const pastEnd = await invokeResult("plugin:menu|remove_at", {rid, kind: "Menu", position: 2});
          const first = await invokeResult("plugin:menu|get", {rid, kind: "Menu", id: "Y"});
          const second = await invokeResult("plugin:menu|get", {rid, kind: "Menu", id: "Y"});
          const missing = await invokeResult("plugin:menu|get", {rid, kind: "Menu", id: "nope"});
          const removed = await invokeResult("plugin:menu|remove", {rid, kind: "Menu", item: [first.ok[0], "MenuItem"]});
          const wrongKind = await invokeResult("plugin:menu|items", {rid, kind: "MenuItem"});
          return {notChild, pastEnd, first: first.ok, second: second.ok, missing, removed, wrongKind,
                  ids: await ids(rid)};
        })()''')
        self.assertEqual(got['notChild'],
                         {'err': 'menu error: This menu item is not a child of this `Menu` or `Submenu`'})
        self.assertEqual(got['pastEnd'], {'ok': None})
        self.assertEqual(got['first'][1:], ['Y', 'MenuItem'])
        self.assertEqual(got['second'][1:], ['Y', 'MenuItem'])
        self.assertNotEqual(got['first'][0], got['second'][0], 'each get hands out a new resource id')
        self.assertEqual(got['missing'], {'ok': None})
        self.assertEqual(got['removed'], {'ok': None})
        self.assertEqual(got['wrongKind'], {'err': 'unexpected menu item kind'})
        self.assertEqual(got['ids'], ['X'])

    def test_items_lists_a_nested_submenu_once_and_not_its_children(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const outer = await menu([{text: "inner", id: "inner", items: [ITEM("deep1"), ITEM("deep2")]}], "Submenu");
          const listed = await invokeResult("plugin:menu|items", {rid: outer, kind: "Submenu"});
          // A submenu cannot be put inside itself, directly or below.
          const inner = listed.ok[0][0];
          const cycle = await invokeResult("plugin:menu|append", {rid: inner, kind: "Submenu",
                                                                  items: [[outer, "Submenu"]]});
          return {kinds: listed.ok.map(c => c.slice(1)), cycle};
        })()''')
        self.assertEqual(got['kinds'], [['inner', 'Submenu']])
        self.assertEqual(got['cycle'], {'err': 'menu error: a submenu cannot be placed inside itself'})

    def test_the_default_menu_has_the_six_standard_submenus(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const made = await invokeResult("plugin:menu|create_default", {});
          const listed = await invokeResult("plugin:menu|items", {rid: made.ok[0], kind: "Menu"});
          const titles = [];
          for (const [rid, id, kind] of listed.ok)
            titles.push((await invokeResult("plugin:menu|text", {rid, kind})).ok);
          const installed = await invokeResult("plugin:menu|set_as_app_menu", {rid: made.ok[0]});
          const again = await invokeResult("plugin:menu|set_as_app_menu", {rid: made.ok[0]});
          return {kinds: listed.ok.map(c => c[2]), ids: listed.ok.map(c => c[1]), titles,
                  installed: installed.ok, again: again.ok, made: made.ok};
        })()''')
        self.assertEqual(got['kinds'], ['Submenu'] * 6)
        self.assertEqual(got['titles'], ['Velmora', 'File', 'Edit', 'View', 'Window', 'Help'])
        self.assertEqual(got['ids'][4:], ['__velmora_window_menu__', '__velmora_help_menu__'])
        # The first replacement hands back the menu installed at start, the second the page's own.
        self.assertIsInstance(got['installed'], list)
        self.assertNotEqual(got['installed'][1], got['made'][1])
        self.assertEqual(got['again'][1], got['made'][1])

    def test_an_unknown_window_label_gets_null_and_no_menu(self):
        self.launch(DRIVEN)
        got = self.js('''(async () => {
          const rid = await menu([ITEM("X")]);
          const id = lastMenuId;
          return {id,
            windowMenu: await settleWithin(__velmoraBridge.invoke("plugin:menu|set_as_window_menu",
                                                                  {rid, window: "nowhere"}), 5000),
            popup: await settleWithin(__velmoraBridge.invoke("plugin:menu|popup",
                                                             {rid, kind: "Menu", window: "nowhere", at: null}), 5000),
            own: await invokeResult("plugin:menu|set_as_window_menu", {rid, window: null}),
            ownAgain: await invokeResult("plugin:menu|set_as_window_menu", {rid, window: "main"}),
          };
        })()''')
        self.assertEqual(got['windowMenu'], {'ok': None})
        self.assertEqual(got['popup'], {'ok': None})
        # The caller's own window remembers the menu and hands it back, under a new resource id, when replaced.
        self.assertEqual(got['own'], {'ok': None})
        self.assertEqual(got['ownAgain']['ok'][1], got['id'])

    def test_a_popup_opens_at_its_point_and_delivers_the_click_before_it_resolves(self):
        page = fixture(HELPERS + '''<script>
          window.order = [];
          addEventListener("click", async () => {
            const rid = await menu([{text: "First", id: "first", handler: channel("first")},
                                    {text: "Check", id: "check", checked: false, handler: channel("check")}]);
            window.menuRid = rid;
            const settled = await invokeResult("plugin:menu|popup",
                                               {rid, kind: "Menu", window: null, at: {Logical: {x: 200, y: 150}}});
            order.push("popup:" + JSON.stringify(settled));
          });
        </script>''', head='<style>html,body{margin:0;height:100%}</style>')
        self.launch(page)
        wid = self.window_id()
        inner = self.invoke('plugin:window|inner_position')['ok']
        scale = self.invoke('plugin:window|scale_factor')['ok']
        left, top = int(inner['x'] / scale), int(inner['y'] / scale)
        self.click(left + 40, top + 300)
        # The menu's top-left corner is at 200,150 of the content: its first item lies just inside.
        self.js('waitFor(() => window.menuRid !== undefined, 5000)')
        wait_until(lambda: len(self.xrun('xdotool', 'search', '--onlyvisible', '--pid',
                                         str(self.shell.process.pid)).split()) > 1, 5, 'the pop-up menu')
        self.click(left + 200 + 25, top + 150 + 12)
        got = self.js('waitFor(() => order.length > 0, 5000).then(() => ({clicks, order}))')
        self.assertEqual(got, {'clicks': ['first:first'], 'order': ['popup:{"ok":null}']})
        # The check item flips before its click is sent, on the next pop-up.
        self.click(left + 40, top + 300)
        self.js('waitFor(() => clicks.length === 1 && window.menuRid !== undefined, 5000)')
        wait_until(lambda: len(self.xrun('xdotool', 'search', '--onlyvisible', '--pid',
                                         str(self.shell.process.pid)).split()) > 1, 5, 'the second pop-up menu')
        self.xrun('xdotool', 'key', 'Down', 'Down', 'Return')
        got = self.js('''waitFor(() => order.length > 1, 5000).then(async () => {
          const listed = await invokeResult("plugin:menu|get", {rid: menuRid, kind: "Menu", id: "check"});
          return {clicks, checked: await invokeResult("plugin:menu|is_checked", {rid: listed.ok[0]})};
        })''')
        self.assertEqual(got, {'clicks': ['first:first', 'check:check'], 'checked': {'ok': True}})
        self.assertTrue(wid)

    def test_f10_opens_the_application_menu(self):
        self.launch(DRIVEN)
        wid = self.window_id()
        pid = str(self.shell.process.pid)
        self.xrun('xdotool', 'windowfocus', '--sync', wid)
        self.xrun('xdotool', 'key', 'F10')
        # The first submenu is the product's own; its first item opens the About panel.
        wait_until(lambda: len(self.xrun('xdotool', 'search', '--onlyvisible', '--pid', pid).split()) > 1, 5,
                   'the application menu')
        self.xrun('xdotool', 'key', 'Return')
        self.xrun('xdotool', 'key', 'Return')

        def about():
            for window in self.xrun('xdotool', 'search', '--onlyvisible', '--pid', pid, check=False).split():
                if 'About Velmora' in self.xrun('xprop', '-id', window, 'WM_NAME', check=False):
                    return window
            return None

        wait_until(about, 10, 'the About panel')

    def test_control_q_quits_at_once_with_status_0(self):
        self.launch(DRIVEN)
        wid = self.window_id()
        self.xrun('xdotool', 'windowfocus', '--sync', wid)
        self.xrun('xdotool', 'key', 'ctrl+q')
        self.assertEqual(self.exit_status(), 0)
        self.assert_quiet()


if __name__ == '__main__':
    import unittest
    unittest.main()
