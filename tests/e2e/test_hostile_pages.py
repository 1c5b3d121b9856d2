"""Pages that attack the bridge: deep and huge input, frames of every kind, wrong keys in bulk, a full error pipe."""
import base64
import html
import json
import os
import signal
import shutil
import subprocess
import tempfile
import unittest

from harness import BLOCK_SCHEME, fixture, rss_kib, shell_test, OTHER_HOST, PORT

SCHEME_URL = 'ipc://localhost/plugin%3Aapp%7Cversion'
TOO_DEEP = 'JSON nested deeper than 512 levels'
TOO_LARGE = 'request larger than 67108864 bytes'


# Posts on every channel a frame could find, with a message shaped like the bridge's; reports what it found.
FRAME_ATTACK = '''
  const found = {webkit: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc),
                 ipc: typeof window.ipc};
  const key = (() => { try { return KEY; } catch (e) { return null; } })() || '00000000000000000000';
  const message = JSON.stringify({cmd: 'plugin:app|version', callback: 1, error: 2, payload: {},
                                  __velmoraInvokeKey: key});
  for (const text of [message, 'not json', '['.repeat(100000) + ']'.repeat(100000)]) {
    try { window.webkit.messageHandlers.ipc.postMessage(text); } catch (e) {}
    try { window.ipc.postMessage(text); } catch (e) {}
  }
  const headers = {'Content-Type': 'application/json', 'Velmora-Callback': '1', 'Velmora-Error': '2',
                   'Velmora-Invoke-Key': key};
  const schemeAnswer = fetch(SCHEME, {method: 'POST', headers: headers, body: '{}'}).then(
      async r => ({status: r.status, body: await r.text()}), e => 'failed');
  Promise.race([schemeAnswer, new Promise(r => setTimeout(() => r('pending'), 3000))]).then(
      scheme => parent.postMessage({frame: NAME, found: found, scheme: scheme}, '*'));
'''


def frame_script(name, key_expression='null'):
    return (FRAME_ATTACK.replace('KEY', key_expression).replace('SCHEME', json.dumps(SCHEME_URL))
            .replace('NAME', json.dumps(name)))


class deep_and_large_input(shell_test):
    def test_a_deeply_nested_payload_is_refused_on_both_roads_and_the_shell_keeps_answering(self):
        page = self.launch(fixture('''<script>
          (async () => {
            const deep = '['.repeat(100000) + ']'.repeat(100000);
            // Main road: the body as text, so the page's own JSON writer is not what fails.
            const viaScheme = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: deep,
                headers: {'Content-Type': 'application/json', 'Velmora-Callback': '1', 'Velmora-Error': '2',
                          'Velmora-Invoke-Key': 'x'}}).then(async r => [r.status, await r.text()], e => String(e));
            // Message road: a message the shell must read before it can even look at the key.
            const before = consoleLog.length;
            window.ipc.postMessage(deep);
            window.ipc.postMessage('{"cmd": "plugin:app|version", "callback": 1, "error": 2, "payload": ' + deep + '}');
            await sleep(1000);
            const nested = JSON.parse('['.repeat(600) + ']'.repeat(600));
            report('ready', {viaScheme: viaScheme, console: consoleLog.slice(before),
                             deepInvoke: await invokeResult('plugin:app|version', {a: nested}),
                             after: await invokeResult('plugin:app|version')});
          })();
        </script>'''))
        self.assertEqual(page['viaScheme'], [500, TOO_DEEP])
        self.assertEqual([entry['text'] for entry in page['console']], ['JSON error: ' + TOO_DEEP] * 2)
        self.assertEqual(page['deepInvoke'], {'err': TOO_DEEP})
        self.assertEqual(page['after'], {'ok': '1.0.0'})
        self.assertTrue(self.shell.running())

    def test_a_deeply_nested_payload_on_the_message_road_is_refused(self):
        page = self.launch(fixture('''<script>
          (async () => {
            const nested = JSON.parse('['.repeat(600) + ']'.repeat(600));
            const before = consoleLog.length;
            const answer = await settleWithin(window.__velmoraBridge.invoke('plugin:app|version', {a: nested}), 2000);
            report('ready', {answer: answer, console: consoleLog.slice(before),
                             after: await invokeResult('plugin:app|version')});
          })();
        </script>''', f'<meta http-equiv="Content-Security-Policy" content="{BLOCK_SCHEME}">'))
        self.assertEqual(page['answer'], 'pending')
        self.assertIn('JSON error: ' + TOO_DEEP, [entry['text'] for entry in page['console']])
        self.assertEqual(page['after'], {'ok': '1.0.0'})

    def test_a_body_or_message_over_the_limit_is_refused_with_a_clear_answer(self):
        page = self.launch(fixture('''<script>
          (async () => {
            const huge = new Uint8Array(70 * 1024 * 1024);
            const viaScheme = await invokeResult('plugin:app|version', huge.buffer);
            let thrown = null;
            try { window.ipc.postMessage('x'.repeat(70 * 1024 * 1024)); } catch (e) { thrown = String(e); }
            report('ready', {viaScheme: viaScheme, thrown: thrown, after: await invokeResult('plugin:app|version')});
          })();
        </script>'''))
        self.assertEqual(page['viaScheme'], {'err': TOO_LARGE})
        self.assertIn('larger than the shell accepts', page['thrown'] or '')
        self.assertEqual(page['after'], {'ok': '1.0.0'})


class frames(shell_test):
    def test_no_frame_is_ever_answered_and_none_writes_to_the_top_documents_console(self):
        other = f'http://{OTHER_HOST}:{PORT}'
        self.server.serve('/foreign', f'<!doctype html><script>{frame_script("foreign")}</script>')
        inline = lambda name: html.escape(f'<script>{frame_script(name, "parent.stolenKey")}</script>', quote=True)
        data = base64.b64encode(f'<script>{frame_script("data")}</script>'.encode()).decode()
        kinds = {
            'foreign': f'<iframe src="{other}/foreign"></iframe>',
            'sandboxed': f'<iframe sandbox="allow-scripts" srcdoc="{inline("sandboxed")}"></iframe>',
            'srcdoc': f'<iframe srcdoc="{inline("srcdoc")}"></iframe>',
            'data': f'<iframe src="data:text/html;base64,{data}"></iframe>',
        }
        # The key, if page code can catch it on its way out (it must not), is handed to the frames that can read it.
        steal = '''<script>
          for (const name of ['cache', 'mode', 'signal', 'credentials']) {
            Object.defineProperty(Object.prototype, name, {configurable: true, get() {
              try { window.stolenKey = window.stolenKey || this.headers['velmora-invoke-key']; } catch (e) {}
            }});
          }
          window.__velmoraBridge.invoke('plugin:app|version');
        </script>'''
        page = self.launch(fixture(steal + ''.join(kinds.values()) + '''<iframe id="blank"></iframe><script>
          const seen = {};
          addEventListener('message', e => { if (e.data && e.data.frame) seen[e.data.frame] = e.data; });
          // An about:blank frame runs whatever its parent writes into it.
          const blank = document.getElementById('blank').contentWindow;
          blank.eval(%s);
          (async () => {
            for (let i = 0; i < 100 && Object.keys(seen).length < 5; i++) await sleep(100);
            await sleep(1000);
            report('ready', {seen: seen, console: consoleLog, after: await invokeResult('plugin:app|version')});
          })();
        </script>''' % json.dumps(frame_script('about:blank', 'parent.stolenKey'))))
        self.assertEqual(sorted(page['seen']), sorted([*kinds, 'about:blank']))
        for name, result in page['seen'].items():
            with self.subTest(frame=name):
                self.assertEqual(result['found'], {'webkit': False, 'ipc': 'undefined'})
                # Same-origin frames share the top document's origin; their requests carry no key they could know.
                self.assertIn(result['scheme'], ('failed', 'pending', {'status': 500, 'body': 'Origin header is not a valid URL'}))
        self.assertEqual(page['console'], [])
        self.assertEqual(page['after'], {'ok': '1.0.0'})
        self.assertEqual(self.shell.stdout, b'')
        # Same-origin frames reach the scheme as the top document would, with a key they cannot know.
        for line in self.shell.stderr.decode(errors='replace').splitlines():
            self.assertRegex(line, r'^velmora: refused (a command request|\d+ command requests) that did not present')

    def test_a_sandboxed_top_level_page_of_the_trusted_host_is_refused_on_both_roads(self):
        report = '''const report = (name, value) => fetch('/report', {method: 'POST', mode: 'no-cors',
                                                       body: JSON.stringify({name: name, value: value})});'''
        page = f'''<!doctype html><script>{report}
          const bridge = window.__velmoraBridge;
          const settle = (p, ms) => Promise.race([p.then(v => ({{ok: v}}), e => ({{err: e}})),
                                                 new Promise(r => setTimeout(() => r('pending'), ms))]);
          settle(bridge.invoke('plugin:app|version'), 3000).then(answer => report(ROAD, {{origin: self.origin, answer: answer}}));
        </script>'''
        for road, csp in (('main', 'sandbox allow-scripts'), ('fallback', f'sandbox allow-scripts; {BLOCK_SCHEME}')):
            with self.subTest(road=road):
                self.server.extra_headers = {'Content-Security-Policy': csp}
                result = self.launch(page.replace('ROAD', json.dumps(road)), wait_for=road)
                self.assertEqual(result['origin'], 'null')
                self.assertNotEqual(result['answer'], {'ok': '1.0.0'})
                if road == 'main':
                    self.assertEqual(result['answer'], {'err': 'Origin header is not a valid URL'})
                else:
                    self.assertEqual(result['answer'], 'pending')
                self.shell.kill()


WRONG_KEY_FLOOD = '''<script>
  (async () => {
    const headers = {'Content-Type': 'application/json', 'Velmora-Callback': '1', 'Velmora-Error': '2',
                     'Velmora-Invoke-Key': '00000000000000000000'};
    await report('ready', null);
    await sleep(2000);
    const settled = [];
    for (let round = 0; round < ROUNDS; round++) {
      const batch = [];
      for (let i = 0; i < BATCH; i++) {
        if (ROAD === 'scheme') {
          batch.push(fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', headers: headers, body: '{}'})
                       .then(() => 'answered', () => 'failed'));
        } else {
          window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: 1, error: 2, payload: {},
                                                 __velmoraInvokeKey: '00000000000000000000'}));
        }
      }
      settled.push(...await Promise.all(batch.map(p => settleWithin(p, 5000))));
    }
    await sleep(500);
    report('flooded', {counts: settled.reduce((m, s) => (m[JSON.stringify(s)] = (m[JSON.stringify(s)] || 0) + 1, m), {}),
                       after: await invokeResult('plugin:app|version')});
  })();
</script>'''


def flood_page(road, rounds, batch):
    return fixture(WRONG_KEY_FLOOD.replace('ROUNDS', str(rounds)).replace('BATCH', str(batch))
                   .replace('ROAD', json.dumps(road)))


class wrong_key_floods(shell_test):
    def test_wrong_key_requests_are_ended_at_once_and_leave_no_memory_behind(self):
        # AddressSanitizer holds freed memory back (256 MiB by default) to catch late uses: keep that small here, or
        # the bound below would measure its quarantine instead of what the shell keeps.
        sanitizer = os.environ.get('ASAN_OPTIONS')
        env = {'ASAN_OPTIONS': sanitizer + ':quarantine_size_mb=4'} if sanitizer is not None else None
        self.launch(flood_page('scheme', 40, 500), env=env)
        start = rss_kib(self.shell.process.pid)
        result = self.report('flooded', timeout=240)
        grown = rss_kib(self.shell.process.pid) - start
        self.assertEqual(result['counts'], {json.dumps({'ok': 'failed'}, separators=(',', ':')): 20000})
        self.assertEqual(result['after'], {'ok': '1.0.0'})
        self.assertLess(grown, 32 * 1024, f'the shell grew by {grown} KiB')

    def test_a_full_error_pipe_never_stops_the_shell(self):
        # Standard error on a pipe that nobody reads: the shell must neither block on it nor stop answering.
        self.server.page = flood_page('message', 10, 500)
        home = tempfile.mkdtemp(prefix='velmora-home-')
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'DISPLAY': self.x.display, 'LANG': 'C.UTF-8',
               'DBUS_SESSION_BUS_ADDRESS': 'disabled:', 'HOME': home, 'XDG_RUNTIME_DIR': home}
        process = subprocess.Popen([self.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.report('ready')
            result = self.report('flooded', timeout=120)
            self.assertEqual(result['after'], {'ok': '1.0.0'})
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=15), 0)
            # A line or two, counting what was folded in: never one line per request.
            written = process.stderr.read().decode(errors='replace').splitlines()
            self.assertLessEqual(len(written), 10, written[:5])
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
