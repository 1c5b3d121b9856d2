"""What belongs to one document of the window: its listeners, its menu clicks and its channels go with it when the
next document commits (another site reached by a link, or a reload), and payloads arrive with JSON's meaning."""
import json
import os
import pathlib
import shutil
import tempfile
import time

import test_file_drop as drops
from harness import BLOCK_SCHEME, OTHER_HOST, PORT, fixture, holds_for, rss_kib, shell_test, wait_until

PREFIX = 'velmora://'
WATCHED = ['resize', 'move', 'drag-enter', 'drag-drop']

# The trusted page listens for the window's events, puts an item with a shortcut in the application menu, and hands
# the window to another site.
TRUSTED = fixture('''<script>
(async () => {
  const bridge = window.__velmoraBridge;
  const ids = [];
  for (const suffix of WATCHED) {
    const handler = bridge.transformCallback(() => {});
    ids.push(await bridge.invoke('plugin:event|listen',
        {event: 'velmora://' + suffix, target: {kind: 'Window', label: 'main'}, handler: handler}));
  }
  const clicks = '__CHANNEL__:' + bridge.transformCallback(() => {});
  const [rid] = await bridge.invoke('plugin:menu|new', {kind: 'Menu', handler: clicks, options: {items: [
      {text: 'Secret', items: [{text: 'Item', id: 'trusted-data', accelerator: 'Ctrl+K', handler: clicks}]}]}});
  await bridge.invoke('plugin:menu|set_as_app_menu', {rid: rid});
  await report('trusted', ids);
  location.href = 'http://OTHER/foreign';
})();
</script>'''.replace('WATCHED', json.dumps(WATCHED)).replace('OTHER', f'{OTHER_HOST}:{PORT}'))

# The foreign page sets up everything a delivery could reach: a listener registry under every id the trusted page
# could have had, and a catch-all in front of the bridge's callback table. The window's own DOM events tell the test
# that each action has happened.
FOREIGN = fixture('''<script>
window.caught = [];
window.resizes = 0;
window.keys = [];
addEventListener('resize', () => { resizes += 1; });
addEventListener('keydown', e => { if (e.ctrlKey && e.key !== 'Control') keys.push(e.key); });
const bridge = window.__velmoraBridge;
const handler = bridge.transformCallback(e => caught.push({event: e.event, payload: e.payload}));
const registry = Object.create(null);
for (const suffix of WATCHED) {
  const byId = Object.create(null);
  for (let id = 0; id < 64; ++id) byId[id] = {target: {kind: 'Any'}, handlerId: handler};
  registry['velmora://' + suffix] = byId;
}
Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {value: registry});
const get = Map.prototype.get;
Map.prototype.get = function (key) {
  const found = get.call(this, key);
  if (found === undefined && this === bridge.callbacks) return value => caught.push({callback: key, value: value});
  return found;
};
window.seen = () => ({caught: caught, warnings: consoleLog.filter(entry => entry.level !== 'log')});
serveTests();
report('foreign', location.host);
</script>'''.replace('WATCHED', json.dumps(WATCHED)), '<style>html, body { margin: 0; height: 100%; }</style>')

# Listens for close requests to the window on its first load only, then reloads; the second load listens for nothing.
RELOADED_ONCE = fixture('''<script>
(async () => {
  if (!sessionStorage.getItem('listened')) {
    const bridge = window.__velmoraBridge;
    await bridge.invoke('plugin:event|listen', {event: 'velmora://close-requested',
        target: {kind: 'Window', label: 'main'}, handler: bridge.transformCallback(() => {})});
    sessionStorage.setItem('listened', 'yes');
    location.reload();
    return;
  }
  serveTests();
  report('ready', true);
})();
</script>''')

RELOADS = 1000

# Listens for close requests on every load and reloads itself; every other load reloads without waiting for the
# answer, so that registrations race the next commit. Only the last load fetches the test helpers: the reloads stay
# one request each.
RELOADING = '''<!doctype html><meta charset="utf-8"><title>reloading</title><script>
(async () => {
  const bridge = window.__velmoraBridge;
  const n = Number(sessionStorage.getItem('n') || 0);
  const id = bridge.invoke('plugin:event|listen', {event: 'velmora://close-requested',
      target: {kind: 'Window', label: 'main'}, handler: bridge.transformCallback(() => {})});
  if (n < RELOADS) {
    if (n % 2) await id;
    sessionStorage.setItem('n', String(n + 1));
    location.reload();
    return;
  }
  const lastId = await id;
  const helpers = document.createElement('script');
  helpers.src = '/harness.js';
  helpers.onload = () => { serveTests(); report('ready', lastId); };
  document.head.append(helpers);
})();
</script>'''.replace('RELOADS', str(RELOADS))


class document_change(shell_test):
    maxDiff = None

    def focused(self):
        wid = self.window_id()
        self.xrun('xdotool', 'windowfocus', '--sync', wid)
        return wid

    def close_button(self, wid):
        x, y, width, height = self.geometry(wid)
        return x + width - (width - 1280) // 2 - 22, y + (height - 800) // 2 + 16

    def test_a_foreign_page_after_the_trusted_one_hears_none_of_its_events_and_clicks(self):
        self.server.serve('/foreign', FOREIGN)
        self.assertEqual(len(self.launch(TRUSTED, wait_for='trusted')), len(WATCHED))
        self.assertEqual(self.report('foreign'), f'{OTHER_HOST}:{PORT}')
        wid = self.focused()

        self.xrun('xdotool', 'windowmove', wid, '0', '0')
        wait_until(lambda: self.geometry(wid)[:2] == (0, 0), 5, 'the window in the corner')
        self.xrun('xdotool', 'windowsize', wid, '1000', '700')
        self.assertTrue(self.js('waitFor(() => resizes > 0, 5000)'), 'the page saw no resize')
        self.xrun('xdotool', 'key', 'ctrl+k')
        self.assertTrue(self.js('waitFor(() => keys.includes("k"), 5000)'), 'the page saw no Ctrl+K')

        folder = pathlib.Path(tempfile.mkdtemp(prefix='velmora-drop-'))
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / 'secret.txt').write_text('secret')
        source = drops.drag_source(self.x.display, [folder / 'secret.txt'])
        self.addCleanup(source.stop)
        x, y = drops.SOURCE_AT[0] + drops.SOURCE_SIZE[0] // 2, drops.SOURCE_AT[1] + drops.SOURCE_SIZE[1] // 2
        self.move_pointer(x, y)
        self.xrun('xdotool', 'mousedown', '1')
        for point in [(x - 10, y - 10), (x - 20, y - 20), (700, 500), (500, 400), (420, 330)]:
            self.move_pointer(*point)
        self.xrun('xdotool', 'mouseup', '1')
        wait_until(source.ended, 5, 'the end of the drag in the source')

        # Nothing must come, so the wait for it is bounded.
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            self.assertEqual(self.js('seen()'), {'caught': [], 'warnings': []}, 'the trusted page reached this one')
            time.sleep(0.1)
        self.assertTrue(self.shell.running())

    def test_a_page_that_listened_for_close_requests_and_reloaded_closes_by_button_and_control_w(self):
        roads = [('the close button', lambda wid: self.click(*self.close_button(wid))),
                 ('Ctrl+W', lambda wid: self.xrun('xdotool', 'key', 'ctrl+w'))]
        for road, close in roads:
            with self.subTest(road=road):
                self.launch(RELOADED_ONCE)
                close(self.focused())
                self.assertEqual(self.exit_status(), 0)

    def test_a_thousand_reloads_that_each_listen_leave_the_last_pages_listener_alone(self):
        last_id = self.launch(RELOADING, wait_for=None)
        last_id = self.report('ready', timeout=300)
        # The counter went on across the reloads: the awaited registrations alone took half of them.
        self.assertGreaterEqual(last_id, RELOADS // 2)
        self.assertEqual(self.invoke('plugin:window|close'), {'ok': None})
        holds_for(self.shell.running, 0.5, 'the window held open by the last page')
        self.assertEqual(self.invoke('plugin:event|unlisten', {'event': PREFIX + 'close-requested',
                                                               'eventId': last_id}), {'ok': None})
        # With its one listener gone nothing holds the window: no earlier page's entry is left over.
        self.assertTrue(self.js('(invokeResult("plugin:window|close"), true)'))
        self.assertEqual(self.exit_status(), 0)


# Each load holds 16 MiB, written so that it is resident, in a listener of its document, and 16 MiB more in the
# document itself, and speaks on the message road once; then reloads, once the test has set the count of reloads.
# A document that something outside the page kept would keep what it holds.
HEAVY_RELOADS = 40
HEAVY = '''<!doctype html><meta charset="utf-8"><title>heavy</title><script>
(async () => {
  const n = Number(sessionStorage.getItem('n') ?? HEAVY_RELOADS);
  const held = new Uint8Array(16 << 20).fill(1);
  document.addEventListener('click', () => held.length);
  document.head.appendChild(document.createElement('meta')).content = 'x'.repeat(16 << 20) + n;
  const version = await window.__velmoraBridge.invoke('plugin:app|version');
  if (n < HEAVY_RELOADS) {
    sessionStorage.setItem('n', String(n + 1));
    location.reload();
    return;
  }
  const helpers = document.createElement('script');
  helpers.src = '/harness.js';
  helpers.onload = () => { serveTests(); report('ready', version); };
  document.head.append(helpers);
})();
</script>'''.replace('HEAVY_RELOADS', str(HEAVY_RELOADS))


def web_process_rss_kib(shell_pid):
    """Resident memory of the engine's web processes started by the shell."""
    total = 0
    for entry in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{entry}/stat') as stat:
                name, rest = stat.read().rsplit(')', 1)
            if int(rest.split()[1]) != shell_pid or not name.endswith('(WebKitWebProces'):
                continue
            total += rss_kib(entry)
        except (FileNotFoundError, ProcessLookupError, ValueError, AssertionError):
            continue
    return total


class document_memory(shell_test):
    def settled_rss_kib(self):
        """The web process's smallest resident size while the page makes garbage, which makes the collector run."""
        sizes = []
        for _ in range(6):
            self.js('(() => { const junk = []; for (let i = 0; i < 8; i++) junk.push(new Uint8Array(8 << 20).fill(2));'
                    ' return junk.length; })()')
            time.sleep(0.5)
            sizes.append(web_process_rss_kib(self.shell.process.pid))
        return min(sizes)

    def test_reloads_that_speak_on_the_message_road_leave_their_documents_to_the_collector(self):
        self.server.extra_headers = {'Content-Security-Policy': BLOCK_SCHEME}
        # The first load does not reload: it gives the size with one document.
        self.assertRegex(self.launch(HEAVY), r'^\d')
        before = self.settled_rss_kib()
        self.assertGreater(before, 0, 'no web process found')
        # Sent as a job that never settles: the page then asks for no next job that its reload would lose.
        self.server.scripts.put({'id': 'reload', 'code': '(setTimeout(() => { sessionStorage.setItem("n", "0");'
                                                         ' location.reload(); }), new Promise(() => {}))'})
        self.assertRegex(self.report('ready', timeout=300), r'^\d')
        # Kept documents would keep at least their 16 MiB attribute each: 640 MiB for the 40.
        grown = self.settled_rss_kib() - before
        self.assertLess(grown, 256 * 1024, f'the web process grew by {grown // 1024} MiB over {HEAVY_RELOADS} reloads')


PROTO = fixture('''<script>
(async () => {
  const bridge = window.__velmoraBridge;
  const text = '{"__proto__":{"polluted":true},"a":[{"__proto__":1}]}';
  const heard = new Promise(resolve => {
    const handler = bridge.transformCallback(e => resolve(e.payload));
    bridge.invoke('plugin:event|listen', {event: 'proto', target: {kind: 'Any'}, handler: handler})
        .then(() => bridge.invoke('plugin:event|emit', {event: 'proto', payload: JSON.parse(text)}));
  });
  const payload = await heard;
  report('ready', {own: Object.hasOwn(payload, '__proto__'), plain: Object.getPrototypeOf(payload) === Object.prototype,
                   polluted: payload.polluted === undefined ? null : payload.polluted,
                   same: JSON.stringify(payload) === text});
})();
</script>''')


class payload_meaning(shell_test):
    def test_a_member_named_proto_arrives_as_a_member(self):
        self.assertEqual(self.launch(PROTO), {'own': True, 'plain': True, 'polluted': None, 'same': True})
