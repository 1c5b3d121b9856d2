"""The event bus in the real shell: listen, unlisten, emit and emit_to from a page, and what its listeners hear."""
import json
import unittest

from harness import BLOCK_SCHEME, fixture, shell_test

# Blocks every fetch to the ipc scheme, so the page moves to the message road (see test_bridge.py).

NAME_REASON = 'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.'

# The page end of a client library: a listener is a kept callback whose id goes to `listen` as "handler". Every
# call a listener receives is recorded with its tag; waitHeard() polls until enough have arrived.
EVENTS_PAGE = fixture('''<script>
window.heard = [];
window.listenAs = function (tag, event, target) {
  const handler = window.__velmoraBridge.transformCallback(function (e) {
    heard.push({tag: tag, event: e.event, payload: JSON.stringify(e.payload), id: e.id,
                keys: Object.keys(e).sort()});
  });
  return invokeResult('plugin:event|listen', {event: event, target: target, handler: handler});
};
window.emit = function (event, payload) {
  const args = {event: event};
  if (payload !== undefined) args.payload = payload;
  return invokeResult('plugin:event|emit', args);
};
window.emitTo = function (target, event, payload) {
  return invokeResult('plugin:event|emit_to', {target: target, event: event, payload: payload});
};
// Delivery scripts and replies reach the page on separate paths, so a delivery may follow its reply.
window.waitHeard = async function (count, ms) {
  const deadline = Date.now() + (ms || 5000);
  while (heard.length < count && Date.now() < deadline) await sleep(20);
  return heard.splice(0);
};
serveTests();
report('ready', true);
</script>''')

ANY = {'kind': 'Any'}
APP = {'kind': 'App'}


def labelled(kind, label='main'):
    return {'kind': kind, 'label': label}


class event_commands(shell_test):
    def listen(self, tag, event, target):
        return self.js(f'listenAs({json.dumps(tag)}, {json.dumps(event)}, {json.dumps(target)})')

    def heard(self, count, ms=5000):
        return self.js(f'waitHeard({count}, {ms})')

    def test_listener_ids_start_at_zero_whichever_the_name(self):
        self.launch(EVENTS_PAGE)
        self.assertEqual(self.listen('a', 'first', ANY), {'ok': 0})
        self.assertEqual(self.listen('b', 'second', labelled('Window')), {'ok': 1})
        self.assertEqual(self.listen('c', 'first', APP), {'ok': 2})
        # The registration script left the page's registry, read-only, with one object per name and id.
        registry = self.js('''(async () => {
          const name = '__internal_unstable_listeners_object_id__';
          for (let i = 0; i < 100 && !(window[name] && window[name].first && window[name].first[2]); ++i)
            await sleep(20);
          const d = Object.getOwnPropertyDescriptor(window, name);
          const l = Object.getOwnPropertyDescriptor(window[name].first, '0');
          return {global: [d.writable, d.enumerable, d.configurable], listener: [l.writable, l.enumerable,
                  l.configurable], target: window[name].second[1].target, ids: Object.getOwnPropertyNames(
                  window[name].first)};
        })()''')
        self.assertEqual(registry, {'global': [False, False, False], 'listener': [False, False, True],
                                    'target': labelled('Window'), 'ids': ['0', '2']})
        self.assert_quiet()

    def test_emit_delivers_null_without_a_payload_and_sorted_members_with_one(self):
        self.launch(EVENTS_PAGE)
        self.assertEqual(self.listen('a', 'tick', ANY), {'ok': 0})
        self.assertEqual(self.js('emit("tick")'), {'ok': None})
        self.assertEqual(self.heard(1), [{'tag': 'a', 'event': 'tick', 'payload': 'null', 'id': 0,
                                          'keys': ['event', 'id', 'payload']}])
        self.assertEqual(self.js('emit("tick", null)'), {'ok': None})
        self.assertEqual(self.heard(1)[0]['payload'], 'null')
        self.assertEqual(self.js('emit("tick", {b: 1, a: 2})'), {'ok': None})
        self.assertEqual(self.heard(1)[0]['payload'], '{"a":2,"b":1}')
        self.assertEqual(self.js('emit("tick", {z: {y: [1, "\u03b1"], x: 0}, "</script>": "\\"\\\\"})'),
                         {'ok': None})
        self.assertEqual(self.heard(1)[0]['payload'], '{"</script>":"\\"\\\\","z":{"x":0,"y":[1,"\u03b1"]}}')
        self.assert_quiet()

    def test_two_listeners_of_one_name_both_run_each_with_its_own_id(self):
        self.launch(EVENTS_PAGE)
        self.assertEqual(self.listen('a', 'tick', ANY), {'ok': 0})
        self.assertEqual(self.listen('b', 'tick', ANY), {'ok': 1})
        self.assertEqual(self.listen('c', 'tock', ANY), {'ok': 2})
        self.assertEqual(self.js('emit("tick", 5)'), {'ok': None})
        heard = sorted(self.heard(2), key=lambda h: h['id'])
        self.assertEqual([(h['tag'], h['id'], h['payload']) for h in heard], [('a', 0, '5'), ('b', 1, '5')])
        self.assertEqual(self.heard(1, 300), [], 'the listener of another name heard nothing')
        self.assert_quiet()

    def test_unlisten_forgets_the_shell_entry_and_an_unknown_id_changes_nothing(self):
        self.launch(EVENTS_PAGE)
        self.assertEqual(self.listen('a', 'tick', ANY), {'ok': 0})
        self.assertEqual(self.listen('sentinel', 'done', ANY), {'ok': 1})
        self.assertEqual(self.invoke('plugin:event|unlisten', {'event': 'tick', 'eventId': 4242}), {'ok': None})
        self.assertEqual(self.invoke('plugin:event|unlisten', {'event': 'done', 'eventId': 0}), {'ok': None})
        self.assertEqual(self.js('emit("tick")'), {'ok': None})
        self.assertEqual([h['tag'] for h in self.heard(1)], ['a'])

        self.assertEqual(self.invoke('plugin:event|unlisten', {'event': 'tick', 'eventId': 0}), {'ok': None})
        # Scripts for a page run in the order queued: once the sentinel is heard, a delivery for "tick" would
        # have come first.
        self.assertEqual(self.js('emit("tick").then(() => emit("done"))'), {'ok': None})
        self.assertEqual([h['tag'] for h in self.heard(1)], ['sentinel'])
        self.assertEqual(self.heard(1, 300), [])
        self.assert_quiet()

    def test_emit_to_reaches_the_listeners_that_the_target_matches(self):
        self.launch(EVENTS_PAGE)
        listeners = [('any', ANY), ('app', APP), ('anylabel-main', labelled('AnyLabel')),
                     ('window-main', labelled('Window')), ('webview-main', labelled('Webview')),
                     ('webviewwindow-main', labelled('WebviewWindow')), ('window-other', labelled('Window', 'other'))]
        for number, (tag, target) in enumerate(listeners):
            self.assertEqual(self.listen(tag, 'e', target), {'ok': number})
        cases = [
            (ANY, ['any', 'anylabel-main', 'app', 'webview-main', 'webviewwindow-main', 'window-main',
                   'window-other']),
            (APP, ['any', 'app']),
            (labelled('Window'), ['any', 'anylabel-main', 'window-main']),
            (labelled('Webview'), ['any', 'anylabel-main', 'webview-main']),
            (labelled('WebviewWindow'), ['any', 'anylabel-main', 'webviewwindow-main']),
            (labelled('AnyLabel'), ['any', 'anylabel-main', 'webview-main', 'webviewwindow-main', 'window-main']),
            (labelled('Window', 'other'), ['any', 'window-other']),
            (labelled('Webview', 'nobody'), ['any']),
        ]
        for target, tags in cases:
            with self.subTest(target=target):
                self.assertEqual(self.js(f'emitTo({json.dumps(target)}, "e", {{n: 1}})'), {'ok': None})
                # One delivery script calls every matching listener at once.
                heard = self.heard(len(tags))
                self.assertEqual(sorted(h['tag'] for h in heard), tags)
                self.assertEqual({h['payload'] for h in heard}, {'{"n":1}'})
                self.assertEqual(self.heard(1, 200), [])
        self.assert_quiet()

    def test_argument_failures_reach_the_page_framed_and_nothing_is_stored(self):
        self.launch(EVENTS_PAGE)
        cases = [
            ('listen', {'event': 'a b', 'target': ANY, 'handler': 1},
             f'invalid args `event` for command `listen`: {NAME_REASON}'),
            ('listen', {'event': 'a.b', 'target': ANY, 'handler': 1},
             f'invalid args `event` for command `listen`: {NAME_REASON}'),
            ('listen', {'event': 'e', 'target': {'kind': 'Window'}, 'handler': 1},
             'invalid args `target` for command `listen`: missing field `label`'),
            ('listen', {'event': 'e', 'target': ANY},
             'invalid args `handler` for command `listen`: command listen missing required key handler'),
            ('unlisten', {'event': 'e'},
             'invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId'),
            ('emit', {}, 'invalid args `event` for command `emit`: command emit missing required key event'),
            ('emit_to', {'event': 'e'},
             'invalid args `target` for command `emit_to`: command emit_to missing required key target'),
        ]
        for command, args, text in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.invoke(f'plugin:event|{command}', args), {'err': text})
        # The access table lists only the four commands, so it answers for any other before the group is asked.
        self.assertEqual(self.invoke('plugin:event|no_such'), {'err': 'Command plugin:event|no_such not allowed by ACL'})
        # None of the failed listens took an id; names of any script pass.
        self.assertEqual(self.listen('a', '', ANY), {'ok': 0})
        self.assertEqual(self.listen('b', 'app:\u03c3\u03c4\u03b1\u03c4\u03bf\u03c2/zoom_2-in', ANY), {'ok': 1})
        self.assert_quiet()

    def test_the_message_road_gives_the_same_answers_and_deliveries(self):
        self.server.extra_headers = {'Content-Security-Policy': BLOCK_SCHEME}
        self.launch(EVENTS_PAGE)
        self.assertEqual(self.listen('a', 'tick', ANY), {'ok': 0})
        self.assertEqual(self.listen('b', 'tick', labelled('Window')), {'ok': 1})
        self.assertEqual(self.js('emitTo({kind: "Window", label: "main"}, "tick", {b: 1, a: [2]})'), {'ok': None})
        heard = sorted(self.heard(2), key=lambda h: h['id'])
        self.assertEqual([(h['tag'], h['id'], h['payload']) for h in heard],
                         [('a', 0, '{"a":[2],"b":1}'), ('b', 1, '{"a":[2],"b":1}')])
        self.assertEqual(self.invoke('plugin:event|unlisten', {'event': 'tick', 'eventId': 99}), {'ok': None})
        self.assertEqual(self.invoke('plugin:event|emit', {'event': 'a b'}),
                         {'err': f'invalid args `event` for command `emit`: {NAME_REASON}'})


if __name__ == '__main__':
    unittest.main()
