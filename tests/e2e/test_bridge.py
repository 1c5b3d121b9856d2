"""The page bridge in the real shell: both roads of the transport, the page scripts, and what is refused."""
import json
import re
import unittest

from harness import BLOCK_SCHEME, fixture, holds_for, shell_test, wait_until, OTHER_HOST, PORT

# The page may reach its own server and nothing else, so every fetch to the ipc scheme is blocked and the
# transport has to move to the message road.
BLOCK_SCHEME_META = f'<meta http-equiv="Content-Security-Policy" content="{BLOCK_SCHEME}">'
ROADS = {'main': {}, 'fallback': {'Content-Security-Policy': BLOCK_SCHEME}}

# The development preset's application identifier.
IDENTIFIER = 'example.velmora.desktop'


def ok(value):
    return {'ok': value}


def err(text):
    return {'err': text}


def denied(command):
    return err(f'Command {command} not allowed by ACL')


def case(cmd, args='undefined', options='undefined', expect=None):
    """One row of a command table; `args` and `options` are JavaScript expressions, evaluated per call."""
    return {'cmd': cmd, 'args': args, 'options': options, 'expect': expect}


def channel_id(value):
    return f'{{headers: {{"Velmora-Channel-Id": {json.dumps(value)}}}}}'


# What the main page may call, and what each call must give. The payload of "app" commands is never read.
LOCAL_COMMANDS = [
    case('plugin:app|version', '{}', expect=ok('1.0.0')),
    case('plugin:app|version', '{x: 1}', expect=ok('1.0.0')),
    case('plugin:app|version', expect=ok('1.0.0')),
    case('plugin:app|version', 'new Uint8Array([1, 2, 3]).buffer', expect=ok('1.0.0')),
    case('plugin:app|version', 'new Uint8Array([4, 5])', expect=ok('1.0.0')),
    case('plugin:app|version', 'new Map([["x", 1]])', expect=ok('1.0.0')),
    case('plugin:app|name', expect=ok('Velmora')),
    case('plugin:app|identifier', expect=ok(IDENTIFIER)),
    case('plugin:app|framework_version', expect=ok('2.10.3')),
    case('plugin:app|bundle_type', expect=ok('app')),
    case('plugin:app|register_listener', '{event: "x", handler: 1}', expect=err('Command register_listener not found')),
    case('plugin:app|remove_listener', expect=err('Command remove_listener not found')),
    case('plugin:app|app_show', expect=denied('plugin:app|app_show')),
    case('plugin:app|no_such_command', expect=denied('plugin:app|no_such_command')),
    case('plugin:tray|new', expect=err('plugin tray not found')),
    case('plugin:tray|new', '{options: {id: "t", tooltip: "Velmora", menuOnLeftClick: true, icon: [0, 0, 0, 255]}}',
         expect=err('plugin tray not found')),
    case('plugin:tray|set_tooltip', '{rid: 1, tooltip: 7}', expect=err('plugin tray not found')),
    case('plugin:tray|destroy', expect=denied('plugin:tray|destroy')),
    case('plugin:window|set_title', '{value: "x"}', expect=denied('plugin:window|set_title')),
    case('plugin:window', expect=denied('plugin:window')),
    case('plugin:webview|print', expect=denied('plugin:webview|print')),
    case('foo', expect=err('Command foo not found')),
    # The prefix is case-sensitive: this is a bare name, and bare names never reach the access table.
    case('Plugin:app|version', expect=err('Command Plugin:app|version not found')),
    case('plugin:channel|fetch', 'null', expect=err('missing channel id header')),
    case('plugin:channel|fetch', 'null', channel_id('4294967295'), expect=err('data not found')),
    case('plugin:channel|fetch', 'null', channel_id('+0'), expect=err('data not found')),
    case('plugin:channel|fetch', 'null', channel_id('4294967296'), expect=err('missing channel id header')),
    case('plugin:channel|fetch', 'null', channel_id('seven'), expect=err('missing channel id header')),
    case('plugin:channel|other', expect=denied('plugin:channel|other')),
]

# Another site in the window is refused every command that goes through the access table.
REMOTE_COMMANDS = [
    case('plugin:app|version', expect=denied('plugin:app|version')),
    case('plugin:app|name', expect=denied('plugin:app|name')),
    case('plugin:app|register_listener', expect=denied('plugin:app|register_listener')),
    case('plugin:tray|new', expect=denied('plugin:tray|new')),
    case('plugin:window|minimize', expect=denied('plugin:window|minimize')),
    case('plugin:webview|print', expect=denied('plugin:webview|print')),
    # Bare names and the channel fetch never ask the table.
    case('foo', expect=err('Command foo not found')),
    case('plugin:channel|fetch', 'null', expect=err('missing channel id header')),
]

# Runs a command table: first three calls at once (the page's first answer decides its road), then the whole table
# at once. Reports the answers, the console, the policy violations for the ipc scheme and the callbacks left over.
TABLE_SCRIPT = '''
const violations = [];
document.addEventListener('securitypolicyviolation', e => violations.push(e.blockedURI));
const cases = [%s];
(async () => {
  const bridge = window.__velmoraBridge;
  const first = await Promise.all([1, 2, 3].map(() => invokeResult('plugin:app|version')));
  // Policy violations arrive as events some time after the request they refuse, and on the open road none ever
  // comes: a short bounded wait lets the late ones be counted.
  await sleep(200);
  const violationsAfterFirst = violations.length;
  const answers = await Promise.all(cases.map(c => invokeResult(c.cmd, c.args(), c.options())));
  await sleep(200);
  await report(%s, {
    origin: location.origin, first: first, answers: answers, console: consoleLog,
    violationsAfterFirst: violationsAfterFirst, violations: violations.length,
    ipcViolations: violations.filter(u => !u.startsWith('http')).length,
    callbacksLeft: bridge.callbacks.size,
  });
  %s
})();
'''


def table_page(cases, name, then='', head=''):
    rows = ',\n'.join(f'{{cmd: {json.dumps(c["cmd"])}, args: () => ({c["args"]}), options: () => ({c["options"]})}}'
                      for c in cases)
    return fixture(f'<script>{TABLE_SCRIPT % (rows, json.dumps(name), then)}</script>', head)


def group_probe(group, command):
    """Page code answering whether a command group is installed: an allowed command of it does not miss the group."""
    return f'invokeResult("plugin:{group}|{command}").then(r => r.err !== "plugin {group} not found")'


class bridge_commands(shell_test):
    def check_table(self, result, cases, road):
        for c, answer in zip(cases, result['answers']):
            with self.subTest(road=road, cmd=c['cmd'], args=c['args'], options=c['options']):
                self.assertEqual(answer, c['expect'])
        self.assertEqual(len(result['answers']), len(cases))
        self.assertEqual(result['callbacksLeft'], 0, 'callbacks left in the table after every call settled')

    def check_road(self, result, road):
        warnings = [e for e in result['console'] if e['level'] == 'warn']
        errors = [e for e in result['console'] if e['level'] == 'error']
        self.assertEqual(errors, [])
        if road == 'main':
            self.assertEqual(warnings, [])
            self.assertEqual(result['violations'], 0)
        else:
            # Three first calls at once may each try the scheme; the warning comes once, and after the first
            # answers no request of the page tries the scheme again.
            self.assertEqual(len(warnings), 1, warnings)
            self.assertIn('ipc', warnings[0]['text'])
            self.assertGreaterEqual(result['violationsAfterFirst'], 1)
            self.assertLessEqual(result['violationsAfterFirst'], 3)
            self.assertEqual(result['ipcViolations'], result['violationsAfterFirst'])
            self.assertEqual(result['violations'], result['violationsAfterFirst'])

    def test_the_main_page_gets_the_same_answers_on_both_roads(self):
        for road, headers in ROADS.items():
            with self.subTest(road=road):
                self.server.extra_headers = headers
                try:
                    result = self.launch(table_page(LOCAL_COMMANDS, 'ready'))
                    self.assertEqual(result['first'], [ok('1.0.0')] * 3)
                    self.check_road(result, road)
                    self.check_table(result, LOCAL_COMMANDS, road)
                    self.assert_quiet()
                finally:
                    self.shell.kill()

    def test_another_site_is_refused_every_command_that_the_access_table_decides(self):
        other = f'http://{OTHER_HOST}:{PORT}'
        # The app page sends the window to the other site, which runs the table on one road, then on the other.
        self.server.serve('/remote-main',
                          table_page(REMOTE_COMMANDS, 'main', then='location.href = "/remote-fallback";'))
        # This one blocks the scheme from the page's markup rather than with a response header.
        self.server.serve('/remote-fallback', table_page(REMOTE_COMMANDS, 'fallback', head=BLOCK_SCHEME_META))
        self.launch(fixture(f'<script>location.href = "{other}/remote-main";</script>'), wait_for=None)
        for road in ROADS:
            result = self.report(road)
            self.assertEqual(result['origin'], other)
            self.assertEqual(result['first'], [denied('plugin:app|version')] * 3)
            self.check_road(result, road)
            self.check_table(result, REMOTE_COMMANDS, road)
        self.assert_quiet()


# Runs before harness.js and before any other script of the page: what the page scripts left for it.
FIRST_LOOK = '''<script>
  window.firstLook = {
    members: Object.getOwnPropertyNames(window.__velmoraBridge || {}).sort(),
    ipc: typeof window.ipc, ipcMembers: window.ipc ? Object.keys(window.ipc) : null,
    shell: window.__velmoraShell,
  };
</script>'''

BRIDGE_MEMBERS = sorted(['plugins', 'postMessage', 'metadata', '__velmoraPattern', 'ipc', 'convertFileSrc',
                         'transformCallback', 'unregisterCallback', 'runCallback', '__velmoraRunCallback', 'callbacks',
                         'invoke', '__velmoraDeliverEvent'])

MEMBERS_PAGE = '''<!doctype html><html><head><meta charset="utf-8">%s<script src="/harness.js"></script></head><body>
<iframe id="same" src="/frame"></iframe><iframe id="inline" srcdoc="<p>inline</p>"></iframe>
<script>
addEventListener('load', async () => {
  const bridge = window.__velmoraBridge;
  const names = ['__velmoraBridge', '__velmoraShell', 'ipc'];
  const frames = {};
  for (const id of ['same', 'inline']) {
    const w = document.getElementById(id).contentWindow;
    frames[id] = {loaded: w.document.readyState, names: names.filter(n => n in w)};
  }

  const descriptors = {};
  for (const name of Object.getOwnPropertyNames(bridge)) {
    const d = Object.getOwnPropertyDescriptor(bridge, name);
    descriptors[name] = [d.writable, d.enumerable, d.configurable];
  }
  for (const name of ['__velmoraBridge', '__velmoraShell']) {
    const d = Object.getOwnPropertyDescriptor(window, name);
    descriptors['window.' + name] = [d.writable, d.enumerable, d.configurable];
  }

  // Sloppy-mode assignments leave every member as it was; strict mode throws; so does redefining.
  const before = {};
  for (const name of Object.getOwnPropertyNames(bridge)) before[name] = bridge[name];
  const replaced = [];
  const strictThrew = [];
  for (const name of Object.getOwnPropertyNames(bridge)) {
    if (name === 'plugins') continue;
    bridge[name] = 'replaced';
    delete bridge[name];
    if (bridge[name] !== before[name]) replaced.push(name);
    try { (function () { 'use strict'; bridge[name] = 'replaced'; })(); } catch (e) {
      if (e instanceof TypeError) strictThrew.push(name);
    }
    try { Object.defineProperty(bridge, name, {value: 'replaced'}); replaced.push(name + ' (defined)'); } catch (e) {}
  }
  const globalBridge = window.__velmoraBridge;
  window.__velmoraBridge = {};
  window.__velmoraShell = false;
  let strictGlobalThrew = false;
  try { (function () { 'use strict'; window.__velmoraBridge = {}; })(); } catch (e) {
    strictGlobalThrew = e instanceof TypeError;
  }
  const ownPlugins = {mine: 1};
  bridge.plugins = ownPlugins;

  // Callbacks: two per pending invoke, none once it has settled; an unknown id only warns.
  const pending = bridge.invoke('plugin:app|version');
  const pendingRejected = bridge.invoke('foo');
  const duringCall = bridge.callbacks.size;
  const answers = [await settle(pending), await settle(pendingRejected)];
  const afterCall = bridge.callbacks.size;
  let unknownThrew = null;
  const warningsBefore = consoleLog.filter(e => e.level === 'warn').length;
  let unknownResult;
  try { unknownResult = bridge.runCallback(12345, 'nobody'); } catch (e) { unknownThrew = String(e); }
  const unknownWarnings = consoleLog.filter(e => e.level === 'warn').slice(warningsBefore).map(e => e.text);

  report('ready', {
    first: firstLook, frames: frames, descriptors: descriptors,
    replaced: replaced, strictThrew: strictThrew.sort(),
    globalKept: window.__velmoraBridge === globalBridge && window.__velmoraShell === true,
    strictGlobalThrew: strictGlobalThrew, pluginsReplaced: bridge.plugins === ownPlugins,
    metadata: JSON.parse(JSON.stringify(bridge.metadata)),
    pattern: bridge.__velmoraPattern.pattern, patternFrozen: Object.isFrozen(bridge.__velmoraPattern),
    ipcFrozen: Object.isFrozen(bridge.ipc) && Object.isFrozen(window.ipc),
    convertFileSrc: [bridge.convertFileSrc('a b/c.png'), bridge.convertFileSrc('plugin:app|version', 'ipc')],
    duringCall: duringCall, afterCall: afterCall, answers: answers,
    unknown: {threw: unknownThrew, result: unknownResult === undefined, warnings: unknownWarnings},
    stillWorks: await invokeResult('plugin:app|name'),
  });
});
</script></body></html>''' % FIRST_LOOK


class page_scripts(shell_test):
    def test_the_main_frame_alone_gets_a_bridge_that_page_code_cannot_replace(self):
        self.server.serve('/frame', '<!doctype html><p>frame</p>')
        page = self.launch(MEMBERS_PAGE)

        # Present before the page's first script, in the main frame only.
        self.assertEqual(page['first'], {'members': BRIDGE_MEMBERS, 'ipc': 'object', 'ipcMembers': ['postMessage'],
                                         'shell': True})
        for frame in ('same', 'inline'):
            with self.subTest(frame=frame):
                self.assertEqual(page['frames'][frame]['loaded'], 'complete')
                self.assertEqual(page['frames'][frame]['names'], [])
        self.assertEqual(page['metadata'], {'currentWindow': {'label': 'main'}, 'currentWebview': {'label': 'main'}})
        self.assertEqual(page['pattern'], 'brownfield')
        self.assertTrue(page['patternFrozen'])
        self.assertTrue(page['ipcFrozen'])
        self.assertEqual(page['convertFileSrc'], ['asset://localhost/a%20b%2Fc.png',
                                                  'ipc://localhost/plugin%3Aapp%7Cversion'])

        # Read-only, not enumerable, not deletable; only plugins is an ordinary property.
        for name, flags in page['descriptors'].items():
            with self.subTest(member=name):
                self.assertEqual(flags, [True, True, True] if name == 'plugins' else [False, False, False])
        self.assertEqual(page['replaced'], [])
        self.assertEqual(page['strictThrew'], sorted(m for m in BRIDGE_MEMBERS if m != 'plugins'))
        self.assertTrue(page['globalKept'])
        self.assertTrue(page['strictGlobalThrew'])
        self.assertTrue(page['pluginsReplaced'])

        self.assertEqual(page['duringCall'], 4)
        self.assertEqual(page['afterCall'], 0)
        self.assertEqual(page['answers'], [ok('1.0.0'), err('Command foo not found')])
        self.assertEqual(page['unknown']['threw'], None)
        self.assertTrue(page['unknown']['result'])
        self.assertEqual(len(page['unknown']['warnings']), 1, page['unknown']['warnings'])
        self.assertIn('12345', page['unknown']['warnings'][0])
        self.assertEqual(page['stillWorks'], ok('Velmora'))
        self.assert_quiet()

    def test_page_scripts_of_the_installed_groups(self):
        page = self.launch(fixture('''<script>
          (async () => {
            const bridge = window.__velmoraBridge;
            const out = {path: await %s, webview: await %s};
            if (out.path) out.pathConstants = bridge.plugins.path;
            // The engine's own print() would open a dialog that blocks the page: only call a replaced one.
            out.printReplaced = !/\\[native code\\]/.test(String(window.print));
            if (out.webview && out.printReplaced) {
              const printed = window.print();
              out.printIsPromise = printed instanceof Promise;
              out.print = await settle(printed);
            }
            report('ready', out);
          })();
        </script>''' % (group_probe('path', 'resolve_directory'), group_probe('webview', 'get_all_webviews'))))
        # Both groups ship with the shell: one that does not answer is a fault, not a reason to skip.
        with self.subTest(group='path'):
            self.assertTrue(page['path'], 'the path group is not installed')
            self.assertEqual(page['pathConstants'], {'sep': '/', 'delimiter': ':'})
        with self.subTest(group='webview'):
            self.assertTrue(page['webview'], 'the webview group is not installed')
            self.assertTrue(page['printReplaced'], 'window.print is still the engine\'s own')
            self.assertTrue(page['printIsPromise'])
            self.assertEqual(page['print'], denied('plugin:webview|print'))


# Characters of the Z85 alphabet: a run of 20 of them on standard error could be a key.
Z85_RUN = re.compile(r'[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20}')

SCHEME_URL = 'ipc://localhost/plugin%3Aapp%7Cversion'


class transport_refusals(shell_test):
    def test_a_wrong_key_gets_no_answer_on_either_road_and_a_counted_line_on_standard_error(self):
        wrong_keys = ['0123456789abcdefghij', 'wrong', '', 'Hello.World-Wrong+Ky']
        page = self.launch(fixture('''<script>
          (async () => {
            const bridge = window.__velmoraBridge;
            const keys = %s;
            const headers = (key, extra) => Object.assign({'Content-Type': 'application/json', 'Velmora-Callback': '1',
                                                           'Velmora-Error': '2', 'Velmora-Invoke-Key': key}, extra);
            const post = (key, extra, body) => fetch('%s', {method: 'POST', headers: headers(key, extra), body: body});
            const requests = [
              post(keys[0], {}, '{}'),
              // "+7" is a valid callback id, and a body without a Content-Type is taken as bytes: both decode.
              post(keys[1], {'Velmora-Callback': '+7'}, '{}'),
              fetch('%s', {method: 'POST', body: new Uint8Array([1, 2]).buffer,
                           headers: {'Velmora-Callback': '1', 'Velmora-Error': '2', 'Velmora-Invoke-Key': keys[2]}}),
            ];
            // The message road, by hand, with callbacks that would notice an answer.
            const called = [];
            const ids = [bridge.transformCallback(v => called.push(['ok', v])),
                         bridge.transformCallback(v => called.push(['err', v]))];
            window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: ids[0], error: ids[1],
                                                  payload: {}, __velmoraInvokeKey: keys[3]}));
            const settled = await Promise.all(requests.map(r => settleWithin(r.then(x => x.status), 3000)));
            report('ready', {settled: settled, called: called, console: consoleLog,
                             after: await invokeResult('plugin:app|version')});
          })();
        </script>''' % (json.dumps(wrong_keys), SCHEME_URL, SCHEME_URL)))
        # Ended at once like a dropped connection: no status, nothing the page can read, nothing kept in the shell.
        self.assertEqual([sorted(s) for s in page['settled']], [['err']] * 3, page['settled'])
        self.assertEqual(page['called'], [])
        self.assertEqual(page['console'], [])
        self.assertEqual(page['after'], ok('1.0.0'), 'the shell stopped answering after a wrong key')

        # At most one line a second: the first at once, the rest folded into a count.
        counted = lambda: sum(int(m.group(1) or 1) for m in re.finditer(r'refused (?:(\d+) command requests|a command request)',
                                                                       self.shell.stderr.decode(errors='replace')))
        wait_until(lambda: counted() >= len(wrong_keys), 5, 'the refusals counted on standard error')
        lines = self.shell.stderr.decode(errors='replace').splitlines()
        self.assertEqual(counted(), len(wrong_keys), lines)
        self.assertLessEqual(len(lines), 2, lines)
        for line in lines:
            for key in wrong_keys:
                if key:
                    self.assertNotIn(key, line)
            self.assertIsNone(Z85_RUN.search(line), line)
        self.assertEqual(self.shell.stdout, b'')

    def test_the_main_road_answers_requests_it_cannot_decode_with_plain_text(self):
        # Decoding comes before the key check, so a made-up key reaches every decoding error.
        good = {'Content-Type': 'application/json', 'Velmora-Invoke-Key': 'not-the-key', 'Velmora-Callback': '1',
                'Velmora-Error': '2'}

        def without(*names, **changes):
            headers = {k: v for k, v in good.items() if k not in names}
            headers.update({k.replace('_', '-'): v for k, v in changes.items()})
            return headers

        def callback(value):
            return {**good, 'Velmora-Callback': value}

        not_allowed = (405, 'only POST and OPTIONS are allowed')
        requests = [
            ('GET', None, None, not_allowed),
            ('PUT', good, '{}', not_allowed),
            ('DELETE', good, '{}', not_allowed),
            # Methods are case-sensitive; fetch leaves "patch" as it is.
            ('patch', good, '{}', not_allowed),
            ('OPTIONS', None, None, (200, '')),
            ('POST', without('Velmora-Invoke-Key'), '{}', (500, 'missing Velmora-Invoke-Key header')),
            ('POST', without('Velmora-Invoke-Key', 'Velmora-Callback'), '{}',
             (500, 'missing Velmora-Invoke-Key header')),
            ('POST', {**good, 'Velmora-Invoke-Key': 'caf\u00e9'}, '{}',
             (500, 'Velmora invoke key header value must be a string')),
            ('POST', without('Velmora-Callback'), '{}', (500, 'missing Velmora-Callback header')),
            ('POST', without('Velmora-Callback', 'Velmora-Error'), '{}', (500, 'missing Velmora-Callback header')),
            ('POST', callback('\u00e9'), '{}', (500, 'Velmora callback header value must be a string')),
            *[('POST', callback(value), '{}', (500, 'Velmora callback header value must be a numeric string'))
              for value in ('abc', '-1', '4294967296', '1.0', '++1', '')],
            ('POST', without('Velmora-Error'), '{}', (500, 'missing Velmora-Error header')),
            ('POST', {**good, 'Velmora-Error': 'x'}, '{}',
             (500, 'Velmora error header value must be a numeric string')),
            ('POST', {**good, 'Content-Type': 'application/json; charset=utf-8'}, '{}',
             (500, 'content type application/json; charset=utf-8 is not implemented')),
            ('POST', {**good, 'Content-Type': 'text/plain'}, '{}', (500, 'content type text/plain is not implemented')),
            # An unreadable type is reported before anything else is looked at.
            ('POST', {'Content-Type': 'nonsense'}, '{}', (500, 'unknown content type')),
            ('POST', {**good, 'Content-Type': 'APPLICATION/JSON'}, '{"a": ', (500, re.compile(r'line 1, column 7'))),
            ('POST', {**good, 'Content-Type': 'application/json'}, '[1, 2', (500, re.compile(r'line 1, column 6'))),
        ]
        script = '''<script>
          const requests = %s;
          Promise.all(requests.map(([method, headers, body]) =>
            fetch('%s', {method: method, headers: headers || {}, body: body === null ? undefined : body}).then(
              async r => ({status: r.status, type: r.headers.get('Content-Type'),
                           response: r.headers.get('Velmora-Response'), body: await r.text()}),
              e => ({failed: String(e)})))).then(answers => report('ready', answers));
        </script>''' % (json.dumps([[m, h, b] for m, h, b, _ in requests]), SCHEME_URL)
        answers = self.launch(fixture(script))
        self.assertEqual(len(answers), len(requests))
        for (method, headers, body, (status, text)), answer in zip(requests, answers):
            with self.subTest(method=method, headers=headers, body=body):
                self.assertNotIn('failed', answer)
                self.assertEqual(answer['status'], status)
                self.assertIsNone(answer['response'])
                if isinstance(text, re.Pattern):
                    self.assertRegex(answer['body'], text)
                else:
                    self.assertEqual(answer['body'], text)
                if status != 200:
                    self.assertEqual(answer['type'], 'text/plain')
        # No request got as far as the key check.
        self.assert_quiet()

    def test_a_message_the_shell_cannot_read_only_writes_one_console_error(self):
        page = self.launch(fixture('''<script>
          (async () => {
            const bridge = window.__velmoraBridge;
            const called = [];
            const ids = [bridge.transformCallback(v => called.push(['ok', v])),
                         bridge.transformCallback(v => called.push(['err', v]))];
            const message = extra => JSON.stringify(Object.assign(
                {cmd: 'plugin:app|version', callback: ids[0], error: ids[1], payload: {}, __velmoraInvokeKey: 'x'},
                extra));
            const texts = [
              'not json',
              message({callback: 4294967296}),
              message({cmd: 7}),
              message({payload: undefined}),
              message({options: {headers: {'bad name': 'v'}}}),
            ];
            const written = [];
            for (const text of texts) {
              const before = consoleLog.length;
              window.ipc.postMessage(text);
              // A second line for the same message would land in the next slice and fail it.
              await waitFor(() => consoleLog.length > before, 5000);
              written.push(consoleLog.slice(before));
            }
            // Not a text: dropped without a word. Silence has no event, so a short bounded wait for a line that must
            // not come (the lines above came well within it).
            const before = consoleLog.length;
            window.ipc.postMessage({cmd: 'plugin:app|version', callback: ids[0], error: ids[1], payload: {}});
            await sleep(300);
            written.push(consoleLog.slice(before));
            report('ready', {written: written, called: called});
          })();
        </script>'''))
        written = page['written']
        for entries in written[:-1]:
            with self.subTest(entries=entries):
                self.assertEqual(len(entries), 1)
                self.assertEqual(entries[0]['level'], 'error')
                self.assertTrue(entries[0]['text'].startswith('JSON error: '), entries[0]['text'])
        self.assertEqual(written[4][0]['text'], 'JSON error: invalid header `bad name` `v`')
        self.assertEqual(written[-1], [])
        self.assertEqual(page['called'], [])
        self.assert_quiet()


if __name__ == '__main__':
    unittest.main()


KEY_TRAPS = '''<script>
  // Page code that tries to catch the invoke key on its way out, before it calls any command.
  window.caught = [];
  const keep = v => { try { caught.push(typeof v === 'string' ? v : JSON.stringify(v)); } catch (e) {} };
  for (const name of ['set', 'append']) {
    const original = Headers.prototype[name];
    Headers.prototype[name] = function (k, v) { keep(k + '=' + v); return original.call(this, k, v); };
  }
  for (const name of ['velmora-invoke-key', 'Velmora-Invoke-Key', '__velmoraInvokeKey']) {
    Object.defineProperty(Object.prototype, name, {set(v) { keep(v); }, configurable: true});
  }
  Object.defineProperty(Map, Symbol.hasInstance, {value: v => { keep(v); return false; }});
  // Getters for what fetch reads from its init object run with that object as `this`.
  for (const name of ['cache', 'credentials', 'duplex', 'integrity', 'keepalive', 'mode', 'priority', 'redirect',
                      'referrer', 'referrerPolicy', 'signal', 'window', 'body', 'method', 'headers']) {
    Object.defineProperty(Object.prototype, name, {configurable: true, get() {
      try { keep(this); keep(this.headers); for (const k in this.headers || {}) keep(this.headers[k]); } catch (e) {}
      return undefined;
    }});
  }
  // The engine's message handler is gone from every page; a page that makes one up is never called with the key.
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  if (handlers.ipc) {
    const post = handlers.ipc.postMessage;
    handlers.ipc.postMessage = function (m) { keep(m); return post.call(this, m); };
  }
  const apply = Function.prototype.apply;
  Function.prototype.apply = function (self, args) { keep(args); return apply.call(this, self, args); };
  addEventListener('load', async () => {
    const answer = await invokeResult('plugin:app|version', {nested: {deep: [1, 'x']}});
    report('ready', {answer: answer, caught: caught});
  });
</script>'''

Z85_RUN = re.compile(r'[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20}')


class key_secrecy(shell_test):
    def test_page_code_cannot_catch_the_invoke_key_on_either_road(self):
        for road, head in (('main', ''), ('fallback', BLOCK_SCHEME_META)):
            with self.subTest(road=road):
                result = self.launch(fixture(KEY_TRAPS, head))
                self.assertEqual(result['answer'], {'ok': '1.0.0'})
                leaked = [c for c in result['caught'] if 'invoke' in c.lower() or Z85_RUN.fullmatch(c)]
                self.assertEqual(leaked, [])
                self.shell.kill()

    def test_a_foreign_page_shown_in_the_window_cannot_catch_the_invoke_key(self):
        # Every page the window shows gets the same scripts and the same key: another site's page must not read it.
        self.server.serve('/trap', fixture(KEY_TRAPS))
        result = self.launch(fixture(f'<script>location.href = "http://{OTHER_HOST}:{PORT}/trap";</script>'))
        self.assertEqual(result['answer'], denied('plugin:app|version'))
        leaked = [c for c in result['caught'] if 'invoke' in c.lower() or Z85_RUN.fullmatch(c)]
        self.assertEqual(leaked, [])
