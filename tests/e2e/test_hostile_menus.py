"""Pages that attack the menus: structures that explode when drawn, menus of many items, huge labels and ids, deep
nesting, and pop-ups left open while the shell is asked to quit or the window to close."""
import json
import os
import signal

from harness import fixture, rss_kib, shell_test, wait_until

TOO_MANY = 'menu error: a menu can show at most 25000 entries, counting a submenu once for every place it is shown'
TOO_DEEP = 'menu error: submenus can be nested at most 64 levels deep'
POPUP_TOO_LONG = 'menu error: a pop-up menu can show at most 1000 entries in its own list'

HELPERS = '''<script>
window.channel = function () {
  return '__CHANNEL__:' + window.__velmoraBridge.transformCallback(() => {}, false);
};
window.made = async function (kind, options) {
  const result = await invokeResult('plugin:menu|new', {kind, options, handler: channel()});
  if (!('ok' in result)) throw new Error(JSON.stringify(result));
  return result.ok[0];
};
window.put = (rid, kind, items) => invokeResult('plugin:menu|append', {rid, kind, items});
window.item = (rid, kind) => [rid, kind];
// Opens a pop-up and leaves its answer for later: the command answers once the menu has closed.
window.openPopup = function (rid, kind) {
  window.popupAnswer = undefined;
  invokeResult('plugin:menu|popup', {rid, kind: kind || 'Menu', window: null, at: {Logical: {x: 20, y: 20}}})
      .then(answer => { window.popupAnswer = answer; });
};
addEventListener("load", () => { report("ready"); serveTests(); });
</script>'''

PAGE = fixture(HELPERS)


def sanitizer_env():
    # AddressSanitizer holds freed memory back (256 MiB by default): keep that small where memory is measured.
    options = os.environ.get('ASAN_OPTIONS')
    return {'ASAN_OPTIONS': options + ':quarantine_size_mb=4'} if options is not None else None


class hostile_menus(shell_test):
    def shown_windows(self):
        return self.xrun('xdotool', 'search', '--onlyvisible', '--pid', str(self.shell.process.pid),
                         check=False).split()

    def wait_for_popup(self, timeout=10):
        wait_until(lambda: len(self.shown_windows()) >= 2, timeout, 'a pop-up of the shell')

    def test_shared_submenus_that_would_explode_are_refused_and_the_shell_keeps_answering_and_ends(self):
        self.launch(PAGE, env=sanitizer_env())
        start = rss_kib(self.shell.process.pid)
        got = self.js('''(async () => {
          let level = await made('Submenu', {text: 'leaf', items: [{text: 'x'}]});
          let refused = null, levels = 0;
          for (let i = 1; i <= 25; ++i) {
            const next = await made('Submenu', {text: 'level ' + i});
            const added = await put(next, 'Submenu', [item(level, 'Submenu'), item(level, 'Submenu')]);
            if ('err' in added && refused === null) refused = added.err;
            level = next;
            levels = i;
          }
          const top = await made('Menu', {});
          const placed = await put(top, 'Menu', [item(level, 'Submenu')]);
          const installed = await invokeResult('plugin:menu|set_as_app_menu', {rid: top});
          const before = performance.now();
          const version = await invokeResult('plugin:app|version', {});
          window.top_ = top;
          return {refused, levels, placed, installed: 'ok' in installed, version,
                  answeredIn: performance.now() - before};
        })()''', timeout=60)
        self.assertEqual(got['refused'], TOO_MANY)
        self.assertEqual(got['levels'], 25)
        self.assertEqual(got['placed'], {'ok': None})
        self.assertTrue(got['installed'])
        self.assertEqual(got['version'], {'ok': '1.0.0'})
        self.assertLess(got['answeredIn'], 1000)
        grown = rss_kib(self.shell.process.pid) - start
        self.assertLess(grown, 512 * 1024, f'the shell grew by {grown} KiB')
        # The same structure as a pop-up, open when the shell is told to end.
        self.js('openPopup(top_)')
        self.wait_for_popup(timeout=60)
        self.shell.signal(signal.SIGTERM)
        self.assertEqual(self.exit_status(timeout=15), 0)

    def test_an_application_menu_of_twenty_thousand_items_costs_what_five_thousand_do_four_times_over(self):
        self.launch(PAGE)
        timings = {}
        for count in (5000, 20000):
            timings[count] = self.js(f'''(async () => {{
              const top = await made('Menu', {{items: Array.from({{length: {count}}}, (_, i) => ({{text: 'Item ' + i}}))}});
              const before = performance.now();
              const installed = await invokeResult('plugin:menu|set_as_app_menu', {{rid: top}});
              if (!('ok' in installed)) throw new Error(JSON.stringify(installed));
              return performance.now() - before;
            }})()''', timeout=240)
        ratio = timings[20000] / timings[5000]
        print(f'\nmenu of 5000 items: {timings[5000]:.0f} ms, of 20000: {timings[20000]:.0f} ms, ratio {ratio:.1f}')
        # Linear is 4; the quadratic cost this guards against gave about 19.
        self.assertLess(ratio, 9, timings)

    def test_a_label_of_sixteen_megabytes_is_drawn_short_and_costs_a_small_multiple_of_its_text(self):
        self.launch(PAGE, env=sanitizer_env())
        start = rss_kib(self.shell.process.pid)
        self.js('''(async () => {
          window.big = await made('Menu', {items: [{text: 'x'.repeat(16 << 20)}, {text: 'short'}]});
          openPopup(big);
        })()''', timeout=60)
        self.wait_for_popup()
        grown = rss_kib(self.shell.process.pid) - start
        self.assertLess(grown, 10 * 16 * 1024, f'the shell grew by {grown} KiB for a text of 16384 KiB')
        popup = [w for w in self.shown_windows() if w != self.window_id()][0]
        self.assertLess(self.geometry(popup)[2], self.screen[0])
        self.xrun('xdotool', 'key', 'Escape')
        self.assertEqual(self.js('waitFor(() => window.popupAnswer !== undefined, 5000).then(() => popupAnswer)'),
                         {'ok': None})

    def test_menus_with_fresh_large_ids_closed_again_give_their_memory_back(self):
        self.launch(PAGE, env=sanitizer_env())
        start = rss_kib(self.shell.process.pid)
        got = self.js('''(async () => {
          const mebibyte = 'i'.repeat(1 << 20);
          for (let round = 0; round < 300; ++round) {
            const rid = await made('Menu', {items: [
              {text: 'a', id: round + 'a' + mebibyte, handler: channel()},
              {text: 'b', id: round + 'b' + mebibyte, handler: channel()}]});
            const closed = await invokeResult('plugin:resources|close', {rid});
            if (!('ok' in closed)) return closed;
          }
          return 'done';
        })()''', timeout=240)
        self.assertEqual(got, 'done')
        # Kept 600 MiB of ids before; freed memory goes back to the system once large messages stop for a while.
        grown = lambda: rss_kib(self.shell.process.pid) - start
        wait_until(lambda: grown() < 96 * 1024, 20, lambda: f'the shell to give back memory (grown {grown()} KiB)')

    def test_a_popup_list_too_long_to_lay_out_quickly_is_refused_and_sigterm_ends_an_open_one(self):
        self.launch(PAGE)
        got = self.js('''(async () => {
          const long = await made('Menu', {items: Array.from({length: 1001}, (_, i) => ({text: 'I' + i}))});
          return invokeResult('plugin:menu|popup', {rid: long, kind: 'Menu', window: null, at: null});
        })()''')
        self.assertEqual(got, {'err': POPUP_TOO_LONG})
        self.js('(async () => { openPopup(await made("Menu", {items: [{text: "One"}]})); })()')
        self.wait_for_popup()
        self.shell.signal(signal.SIGTERM)
        self.assertEqual(self.exit_status(timeout=15), 0)

    def test_two_open_popups_hold_back_no_command_and_each_answers_as_it_closes(self):
        self.launch(PAGE)
        open_one = '''(async () => {
          window.answers = window.answers || [];
          const rid = await made('Menu', {items: [{text: 'One'}, {text: 'Two'}]});
          invokeResult('plugin:menu|popup', {rid, kind: 'Menu', window: null, at: {Logical: {x: %d, y: 20}}})
              .then(answer => answers.push(answer));
        })()'''
        self.js(open_one % 20)
        self.wait_for_popup()
        self.js(open_one % 200)
        wait_until(lambda: len(self.shown_windows()) >= 3, 10, 'a second pop-up')
        # Both workers were held by two open pop-ups: a command run on a worker, and a query answered from the main
        # thread, waited for the menus to close.
        got = self.js('''(async () => ({
          emitted: await settleWithin(__velmoraBridge.invoke('plugin:event|emit', {event: 'ping', payload: 1}), 5000),
          visible: await settleWithin(__velmoraBridge.invoke('plugin:window|is_visible', {}), 5000),
          answers: answers.length,
        }))()''')
        self.assertEqual(got, {'emitted': {'ok': None}, 'visible': {'ok': True}, 'answers': 0})
        self.xrun('xdotool', 'key', 'Escape')
        self.xrun('xdotool', 'key', 'Escape')
        self.assertEqual(self.js('waitFor(() => answers.length === 2, 5000).then(() => answers)'), [{'ok': None}] * 2)

    def test_window_close_from_the_page_while_its_popup_is_open_closes_the_window(self):
        self.launch(PAGE)
        self.js('(async () => { openPopup(await made("Menu", {items: [{text: "One"}, {text: "Two"}]})); })()')
        self.wait_for_popup()
        # The page may be gone before its answer arrives: the window closing is what counts.
        self.js('(invokeResult("plugin:window|close", {label: "main"}), null)')
        self.assertEqual(self.exit_status(timeout=15), 0)

    def test_separators_next_to_entries_this_desktop_hides_are_not_doubled_or_left_at_an_end(self):
        self.launch(PAGE)
        heights = {}
        cases = {
            'tidy': ['About', 'Separator', 'Hide', 'Separator', 'Quit'],
            'hidden entries': ['Separator', 'About', 'Separator', 'Services', 'Separator', 'Hide', 'HideOthers',
                               'Separator', 'ShowAll', 'Quit', 'Separator', 'Services'],
        }
        for name, kinds in cases.items():
            # About carries its panel's data, so it is written as an object.
            items = json.dumps([{'item': {kind: None} if kind == 'About' else kind} for kind in kinds])
            self.js(f'(async () => {{ openPopup(await made("Menu", {{items: {items}}})); }})()')
            self.wait_for_popup()
            popup = [w for w in self.shown_windows() if w != self.window_id()][0]
            heights[name] = self.geometry(popup)[3]
            self.xrun('xdotool', 'key', 'Escape')
            self.js('waitFor(() => window.popupAnswer !== undefined, 5000)')
            wait_until(lambda: len(self.shown_windows()) == 1, 5, 'the pop-up to close')
        self.assertEqual(heights['hidden entries'], heights['tidy'], heights)

    def test_submenus_are_drawn_as_deep_as_a_menu_may_nest_and_no_deeper_one_is_made(self):
        self.launch(PAGE)
        got = self.js('''(async () => {
          const top = await made('Menu', {});
          let parent = top, kind = 'Menu', depth = 0, refused = null;
          while (refused === null && depth < 100) {
            const next = await made('Submenu', {text: 'level ' + (depth + 1)});
            const added = await put(parent, kind, [item(next, 'Submenu')]);
            if ('err' in added) refused = added.err;
            else [parent, kind, depth] = [next, 'Submenu', depth + 1];
          }
          window.clicked = [];
          const heard = window.__velmoraBridge.transformCallback(m => clicked.push(m && m.message), false);
          const placed = await put(parent, kind, [{text: 'end', id: 'end', handler: '__CHANNEL__:' + heard}]);
          openPopup(top);
          return {depth, refused, placed};
        })()''')
        self.assertEqual(got, {'depth': 64, 'refused': TOO_DEEP, 'placed': {'ok': None}})
        self.wait_for_popup()
        # Each level's submenu is its first entry: select it, open one level after the other, and choose the entry of
        # the deepest one, which is there only if every level was drawn.
        self.xrun('xdotool', 'key', 'Down')
        for _ in range(64):
            self.xrun('xdotool', 'key', 'Right')
        self.xrun('xdotool', 'key', 'Return')
        self.assertEqual(self.js('waitFor(() => clicked.length > 0, 10000).then(() => clicked)'), ['end'])


if __name__ == '__main__':
    import unittest
    unittest.main()
