// Runs the page scripts against a small fake window: each test gets a fresh page (a new script context) with
// the scripts the shell's own renderer writes, printed by the helper program named in VELMORA_RENDER_PAGE_SCRIPTS
// (tests/js/render_page_scripts.cpp; CTest sets it). Run as
// `VELMORA_RENDER_PAGE_SCRIPTS=build/dev/tests/velmora_render_page_scripts node tests/js/run.mjs`; exits non-zero
// on any failure. The real behaviour in the web engine is proven by the real-shell tests; this checks the
// scripts' own logic quickly.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import vm from 'node:vm';

const renderer = process.env.VELMORA_RENDER_PAGE_SCRIPTS;
if (!renderer) {
    console.log('FAIL VELMORA_RENDER_PAGE_SCRIPTS does not name the page script renderer');
    process.exit(1);
}

const rendered = new Map();
function render(...args) {
    const key = JSON.stringify(args);
    if (!rendered.has(key)) rendered.set(key, JSON.parse(execFileSync(renderer, args, { encoding: 'utf8' })));
    return rendered.get(key);
}

const KEY = "Kq'3\\x.-:+=^!/*?&<>()";

// The page global `ipc`, which the shell's web process extension defines in the top document before any script.
const IPC_PRIMITIVE =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: (m) => window.webkit.messageHandlers.ipc.postMessage(m) }) });";

// Every script of a page in install order: the `ipc` global, the namespace, transport initialization, metadata,
// core initialization, then the groups' scripts. Options left out take the shell's own values.
function pageScripts({ key = KEY, os, dragOs, windowLabel, webviewLabel }) {
    return [IPC_PRIMITIVE, ...render('page', JSON.stringify({ key, os, dragOs, windowLabel, webviewLabel }))];
}
const NAMESPACE_SCRIPT = 1;

function mouseScript(event) {
    return render('mouse', JSON.stringify(event));
}

// A stand-in for the shell's scheme handler: answers like the real one, recording every request.
function okReply(value) {
    return { headers: { 'Content-Type': 'application/json', 'Velmora-Response': 'ok' }, body: JSON.stringify(value) };
}
function errorReply(text) {
    return { headers: { 'Content-Type': 'application/json', 'Velmora-Response': 'error' }, body: JSON.stringify(text) };
}

function newPage(options = {}) {
    const log = { warn: [], error: [], posted: [], requests: [], history: [], dispatched: [] };
    const answer = options.answer || (() => okReply(null));
    const documentListeners = [];

    async function fakeFetch(url, init) {
        const headers = {};
        // fetch takes a Headers object or a plain record, as the engine's fetch does.
        const entries = typeof init.headers[Symbol.iterator] === 'function' ? init.headers : Object.entries(init.headers);
        for (const [name, value] of entries) headers[name.toLowerCase()] = value;
        const request = { url, method: init.method, headers, body: init.body };
        log.requests.push(request);
        const reply = answer(request);
        if (reply instanceof Error) throw reply;
        const body = reply.body ?? '';
        return {
            headers: new Headers(reply.headers),
            json: async () => JSON.parse(body),
            text: async () => body,
            arrayBuffer: async () => new TextEncoder().encode(body).buffer,
        };
    }

    const sandbox = {
        console: {
            warn: (...args) => log.warn.push(args),
            error: (...args) => log.error.push(args),
            log: (...args) => console.log(...args),
        },
        fetch: fakeFetch,
        Headers,
        TextEncoder,
        setInterval,
        clearInterval,
        crypto: { getRandomValues: options.random || ((array) => webcrypto.getRandomValues(array)) },
        webkit: { messageHandlers: { ipc: { postMessage: (text) => log.posted.push(text) } } },
        screenX: 100,
        screenY: 50,
        history: { back: () => log.history.push('back'), forward: () => log.history.push('forward') },
        MouseEvent: class {
            constructor(type, init) {
                this.type = type;
                this.init = init;
                this.defaultPrevented = false;
            }
            preventDefault() {
                this.defaultPrevented = true;
            }
        },
        document: {
            documentElement: null,
            addEventListener: (type, listener) => documentListeners.push({ type, listener }),
            elementFromPoint: (x, y) => options.elementAt && options.elementAt(x, y),
        },
    };
    const context = vm.createContext(sandbox);
    vm.runInContext('globalThis.window = globalThis;', context);
    for (const script of pageScripts(options)) vm.runInContext(script, context);

    const run = (code) => vm.runInContext(code, context);

    // Fires a mouse event at the document's listeners the way the DOM would after the target's own listeners.
    function fireAtDocument(type, target, { button = 0, detail = 1, clientX = 10, clientY = 10 } = {}) {
        const event = {
            type, target, button, detail, clientX, clientY,
            defaultPrevented: false,
            stopped: false,
            preventDefault() { this.defaultPrevented = true; },
            stopImmediatePropagation() { this.stopped = true; },
        };
        for (const entry of documentListeners) {
            if (entry.type === type && !event.stopped) entry.listener(event);
        }
        return event;
    }

    return { run, log, window: run('window'), fireAtDocument, documentListeners };
}

// Errors thrown inside a page come from its own realm, so compare by name.
const isTypeError = (error) => error.name === 'TypeError';

const settle = async () => {
    for (let i = 0; i < 5; ++i) await new Promise((resolve) => setImmediate(resolve));
};

// Rejections that the scripts deliberately leave unhandled (drag and print calls) must not end the run.
process.on('unhandledRejection', () => {});

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('every rendered script parses and a hostile label or key arrives intact', () => {
    const label = 'a"b\\c\'</script>\u2028\u2029';
    const page = newPage({ windowLabel: label, webviewLabel: 'web/view:1' });
    assert.equal(page.run('__velmoraBridge.metadata.currentWindow.label'), label);
    assert.equal(page.run('__velmoraBridge.metadata.currentWebview.label'), 'web/view:1');
    for (const script of pageScripts({})) new vm.Script(script);
    new vm.Script(mouseScript({ type: 'mouseup', button: 3, x: 0, y: 0 }));
});

test('the globals exist and only plugins can be replaced', () => {
    const page = newPage();
    const members = ['invoke', 'transformCallback', 'unregisterCallback', 'runCallback', 'convertFileSrc', 'ipc',
        'postMessage', 'callbacks', 'metadata', '__velmoraPattern', '__velmoraRunCallback', '__velmoraDeliverEvent'];
    for (const member of members) {
        assert.notEqual(page.run(`__velmoraBridge.${member}`), undefined, member);
        const before = page.run(`__velmoraBridge.${member}`);
        assert.throws(() => page.run(`'use strict'; __velmoraBridge.${member} = 1;`), isTypeError, member);
        page.run(`__velmoraBridge.${member} = 1; delete __velmoraBridge.${member};`);
        assert.equal(page.run(`__velmoraBridge.${member}`), before, member);
        assert.equal(page.run(`Object.keys(__velmoraBridge).includes('${member}')`), false, member);
    }
    for (const global of ['__velmoraBridge', '__velmoraShell', 'ipc', '__velmoraEvents',
        '__internal_unstable_listeners_function_id__']) {
        const before = page.run(global);
        assert.throws(() => page.run(`'use strict'; window.${global} = {};`), isTypeError, global);
        page.run(`window.${global} = {}; delete window.${global};`);
        assert.equal(page.run(global), before, global);
    }
    assert.equal(page.run('__velmoraShell'), true);
    assert.equal(page.run('Object.isFrozen(ipc)'), true);
    assert.equal(page.run('Object.isFrozen(__velmoraBridge.ipc)'), true);
    assert.equal(page.run('Object.isFrozen(__velmoraBridge.__velmoraPattern)'), true);
    assert.equal(page.run('__velmoraBridge.__velmoraPattern.pattern'), 'brownfield');
    assert.deepEqual({ ...page.run('__velmoraBridge.plugins.path') }, { sep: '/', delimiter: ':' });
    page.run("'use strict'; __velmoraBridge.plugins = { replaced: true };");
    assert.equal(page.run('__velmoraBridge.plugins.replaced'), true);
});

test('the namespace script keeps a bridge that already exists', () => {
    const context = vm.createContext({});
    vm.runInContext('globalThis.window = globalThis; window.__velmoraBridge = { plugins: { mine: 1 } };', context);
    vm.runInContext(pageScripts({})[NAMESPACE_SCRIPT], context);
    assert.equal(vm.runInContext('__velmoraBridge.plugins.mine', context), 1);
});

test('convertFileSrc encodes the path and defaults to the asset scheme', () => {
    const page = newPage();
    assert.equal(page.run("__velmoraBridge.convertFileSrc('/tmp/a b.png')"), 'asset://localhost/%2Ftmp%2Fa%20b.png');
    assert.equal(page.run("__velmoraBridge.convertFileSrc('plugin:window|minimize', 'ipc')"),
        'ipc://localhost/plugin%3Awindow%7Cminimize');
});

test('invoke posts to the scheme, resolves with the reply and leaves no callback behind', async () => {
    const page = newPage({ answer: () => okReply('1.0.0') });
    const promise = page.run("__velmoraBridge.invoke('plugin:app|version')");
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 2);
    assert.equal(await promise, '1.0.0');
    const [request] = page.log.requests;
    assert.equal(request.url, 'ipc://localhost/plugin%3Aapp%7Cversion');
    assert.equal(request.method, 'POST');
    assert.equal(request.body, '{}');
    assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(request.headers['velmora-invoke-key'], KEY);
    assert.match(request.headers['velmora-callback'], /^\d+$/);
    assert.match(request.headers['velmora-error'], /^\d+$/);
    assert.notEqual(request.headers['velmora-callback'], request.headers['velmora-error']);
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 0);
    assert.equal(page.log.posted.length, 0);
});

test('replies are read by their content type and by the response header', async () => {
    const cases = [
        { name: 'json error', reply: errorReply('Command plugin:x|y not allowed by ACL'), rejects: 'Command plugin:x|y not allowed by ACL' },
        { name: 'plain text 500', reply: { headers: { 'Content-Type': 'text/plain' }, body: 'missing Origin header' }, rejects: 'missing Origin header' },
        { name: 'json with a second type', reply: { headers: { 'Content-Type': 'application/json,text/html', 'Velmora-Response': 'ok' }, body: '[1,2]' }, resolves: [1, 2] },
    ];
    for (const c of cases) {
        const page = newPage({ answer: () => c.reply });
        const outcome = await page.run("__velmoraBridge.invoke('plugin:app|name')").then(
            (value) => ({ value }), (reason) => ({ reason }));
        if ('rejects' in c) assert.equal(outcome.reason, c.rejects, c.name);
        else assert.deepEqual(outcome.value, c.resolves, c.name);
        assert.equal(page.log.warn.length, 0, c.name);
    }
    const page = newPage({ answer: () => ({ headers: { 'Content-Type': 'application/octet-stream', 'Velmora-Response': 'ok' }, body: 'AB' }) });
    const bytes = await page.run("__velmoraBridge.invoke('plugin:image|rgba')");
    assert.ok(bytes instanceof ArrayBuffer);
    assert.deepEqual([...new Uint8Array(bytes)], [65, 66]);
});

test('the four transport headers overwrite caller headers of the same names', async () => {
    const page = newPage();
    await page.run(`__velmoraBridge.invoke('plugin:app|name', {}, { headers: {
        'X-Extra': 'kept', 'content-type': 'text/evil', 'velmora-invoke-key': 'forged', 'Velmora-Callback': '1' } })`);
    const { headers } = page.log.requests[0];
    assert.equal(headers['x-extra'], 'kept');
    assert.equal(headers['content-type'], 'application/json');
    assert.equal(headers['velmora-invoke-key'], KEY);
    assert.notEqual(headers['velmora-callback'], '1');
});

test('payloads are prepared with the replacer or sent as bytes', async () => {
    const cases = [
        { payload: 'new Map([["a", 1], ["b", new Map([["c", 2]])]])', type: 'application/json', body: '{"a":1,"b":{"c":2}}' },
        { payload: '({ bytes: new Uint8Array([1, 2, 255]) })', type: 'application/json', body: '{"bytes":[1,2,255]}' },
        { payload: '({ buffer: new Uint8Array([7, 8]).buffer })', type: 'application/json', body: '{"buffer":[7,8]}' },
        { payload: '({ item: { __velmoraToIpc: () => "__CHANNEL__:42" } })', type: 'application/json', body: '{"item":"__CHANNEL__:42"}' },
        { payload: 'null', type: 'application/json', body: 'null' },
    ];
    for (const c of cases) {
        const page = newPage();
        await page.run(`__velmoraBridge.invoke('plugin:image|new', ${c.payload})`);
        const [request] = page.log.requests;
        assert.equal(request.headers['content-type'], c.type, c.payload);
        assert.equal(request.body, c.body, c.payload);
    }
    for (const payload of ['new Uint8Array([1, 2]).buffer', 'new Uint8Array([1, 2])', 'new DataView(new ArrayBuffer(2))', '[1, 2]']) {
        const page = newPage();
        await page.run(`globalThis.sent = ${payload}; __velmoraBridge.invoke('plugin:image|new', sent)`);
        const [request] = page.log.requests;
        assert.equal(request.headers['content-type'], 'application/octet-stream', payload);
        assert.equal(request.body, page.run('sent'), payload);
    }
});

test('a failed scheme switches the page to the message road for good with one warning', async () => {
    const page = newPage({ answer: () => new TypeError('Refused by the content security policy') });
    const first = page.run("__velmoraBridge.invoke('plugin:app|version', { a: new Uint8Array([5]) }, { headers: { 'X-A': 'b' } })");
    const second = page.run("__velmoraBridge.invoke('plugin:app|name')");
    await settle();
    assert.equal(page.log.requests.length, 2);
    assert.equal(page.log.warn.length, 1);
    assert.equal(page.log.posted.length, 2);

    const message = JSON.parse(page.log.posted[0]);
    assert.equal(message.cmd, 'plugin:app|version');
    assert.deepEqual(message.payload, { a: [5] });
    assert.deepEqual(message.options, { headers: { 'X-A': 'b' }, customProtocolIpcBlocked: true });
    assert.equal(message.__velmoraInvokeKey, KEY);
    assert.equal(typeof message.callback, 'number');
    assert.equal(typeof message.error, 'number');

    // The shell answers on this road with callback scripts, in the form it writes them: the id and the value in one
    // array for the bridge's runCallback.
    page.run(`window.__velmoraBridge.__velmoraRunCallback([${message.callback}, "1.0.0"])`);
    assert.equal(await first, '1.0.0');
    const other = JSON.parse(page.log.posted[1]);
    page.run(`window.__velmoraBridge.__velmoraRunCallback([${other.error}, "nope"])`);
    await assert.rejects(second, (reason) => reason === 'nope');
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 0);
    // An answer for an id the page no longer knows only warns, as runCallback does.
    page.run(`window.__velmoraBridge.__velmoraRunCallback([${message.callback}, "late"])`);
    assert.equal(page.log.warn.length, 2);
    assert.match(String(page.log.warn[1][0]), new RegExp(`id ${message.callback}\\b`));

    page.run("__velmoraBridge.invoke('plugin:app|name')");
    await settle();
    assert.equal(page.log.requests.length, 2, 'the scheme is not tried again');
    assert.equal(page.log.posted.length, 3);
    assert.equal(page.log.warn.length, 2, 'no second warning about the road');
});

test('an unreadable reply body also switches roads', async () => {
    const page = newPage({ answer: () => ({ headers: { 'Content-Type': 'application/json', 'Velmora-Response': 'ok' }, body: '{broken' }) });
    page.run("__velmoraBridge.invoke('plugin:app|name')");
    await settle();
    assert.equal(page.log.warn.length, 1);
    assert.equal(page.log.posted.length, 1);
});

test('a page callback that throws does not send the command again', async () => {
    const page = newPage({ answer: () => okReply(1) });
    page.run(`
        const ok = __velmoraBridge.transformCallback(() => { throw new Error('page bug'); });
        const err = __velmoraBridge.transformCallback(() => {});
        __velmoraBridge.postMessage({ cmd: 'plugin:app|name', callback: ok, error: err, payload: {} });`);
    await settle();
    assert.equal(page.log.requests.length, 1);
    assert.equal(page.log.posted.length, 0);
    assert.equal(page.log.warn.length, 0);
});

test('on android only the channel fetch takes the scheme', async () => {
    const page = newPage({ os: 'android' });
    page.run("__velmoraBridge.invoke('plugin:app|name')");
    page.run("__velmoraBridge.invoke('plugin:channel|fetch', null, { headers: { 'Velmora-Channel-Id': '3' } })");
    await settle();
    assert.equal(page.log.requests.length, 1);
    assert.equal(page.log.requests[0].url, 'ipc://localhost/plugin%3Achannel%7Cfetch');
    assert.equal(page.log.requests[0].headers['velmora-channel-id'], '3');
    assert.equal(page.log.posted.length, 1);
    assert.equal(JSON.parse(page.log.posted[0]).options.customProtocolIpcBlocked, false);
    assert.equal(page.log.warn.length, 0);
});

test('the callback registry keeps, removes and warns as it should', () => {
    const page = newPage();
    page.run(`
        globalThis.seen = [];
        globalThis.kept = __velmoraBridge.transformCallback((v) => { seen.push(v); return 'r' + v; });
        globalThis.once = __velmoraBridge.transformCallback((v) => seen.push('once ' + v), true);
        globalThis.empty = __velmoraBridge.transformCallback(undefined, true);`);
    assert.equal(page.run('__velmoraBridge.callbacks.get(kept)(1)'), 'r1');
    page.run('__velmoraBridge.runCallback(kept, 2); __velmoraBridge.runCallback(once, 3); __velmoraBridge.runCallback(empty, 4)');
    assert.deepEqual([...page.run('seen')], [1, 2, 'once 3']);
    assert.equal(page.run('__velmoraBridge.callbacks.has(kept)'), true);
    assert.equal(page.run('__velmoraBridge.callbacks.has(once) || __velmoraBridge.callbacks.has(empty)'), false);
    page.run('__velmoraBridge.runCallback(once, 5); __velmoraBridge.unregisterCallback(123456789)');
    assert.equal(page.log.warn.length, 1);
    assert.match(String(page.log.warn[0][0]), /id \d+/);
    page.run('__velmoraBridge.unregisterCallback(kept)');
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 0);
});

// A source that keeps coming back to the same few values: 1; 1, 2; 1, 2, 3; ... An id still taken is drawn again.
function repeatingRandom() {
    let round = 1;
    let next = 1;
    return (array) => {
        for (let i = 0; i < array.length; ++i) {
            array[i] = next;
            next = next === round ? (round = round === 40 ? 1 : round + 1, 1) : next + 1;
        }
        return array;
    };
}

test('callback ids are drawn again while taken, and concurrent calls each get their own answer', async () => {
    const page = newPage({
        random: repeatingRandom(),
        answer: (request) => okReply(JSON.parse(request.body).n),
    });
    page.run(`globalThis.kept = [1, 2, 3].map(() => __velmoraBridge.transformCallback(() => {}));`);
    assert.deepEqual([...page.run('kept')], [1, 2, 3]);
    const calls = page.run(`Array.from({ length: 12 }, (_, n) => __velmoraBridge.invoke('plugin:app|version', { n }))`);
    const ids = [...page.run('[...__velmoraBridge.callbacks.keys()]')];
    assert.equal(new Set(ids).size, 3 + 2 * 12, 'every pending call holds two ids of its own');
    assert.deepEqual(await Promise.all(calls), Array.from({ length: 12 }, (_, n) => n));
    const sent = page.log.requests.flatMap((r) => [r.headers['velmora-callback'], r.headers['velmora-error']]);
    assert.equal(new Set(sent).size, sent.length);
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 3);
    assert.equal(page.log.warn.length, 0);
});

test('events reach each listener with its own id, and unregisterListener drops the callback', () => {
    const page = newPage();
    page.run(`
        globalThis.heard = [];
        const a = __velmoraBridge.transformCallback((e) => heard.push([e.event, e.payload, e.id]));
        const b = __velmoraBridge.transformCallback((e) => heard.push(['b', e.id]));
        const registry = Object.create(null);
        registry['velmora://resize'] = Object.create(null);
        registry['velmora://resize'][4] = { target: { kind: 'Any' }, handlerId: a };
        registry['velmora://resize'][7] = { target: { kind: 'Window', label: 'main' }, handlerId: b };
        Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: registry });
        const fn = window['__internal_unstable_listeners_function_id__'];
        fn && fn({ event: 'velmora://resize', payload: { width: 1 } }, [7, 99, 4]);
        fn({ event: 'nobody-listens', payload: null }, [4]);`);
    assert.deepEqual(JSON.parse(page.run('JSON.stringify(heard)')),
        [['b', 7], ['velmora://resize', { width: 1 }, 4]]);

    page.run("__velmoraEvents.unregisterListener('velmora://resize', 4); __velmoraEvents.unregisterListener('velmora://resize', 99); __velmoraEvents.unregisterListener('other', 4)");
    assert.equal(page.run('__velmoraBridge.callbacks.size'), 1);
    assert.notEqual(page.run("__internal_unstable_listeners_object_id__['velmora://resize'][4]"), undefined);
});

// The shell's own event scripts.
const listenScript = (event, id, target, handler) => render('listen', JSON.stringify({ event, id, target, handler }));
const deliveryScript = (event, payloadJson, ids) =>
    render('deliver', JSON.stringify({ event, payload: payloadJson, ids }));

test('the registration script builds the listener registry and one delivery reaches every listener', () => {
    const page = newPage();
    page.run(`
        globalThis.heard = [];
        globalThis.first = __velmoraBridge.transformCallback((e) => heard.push(['first', e.event, e.payload, e.id]));
        globalThis.second = __velmoraBridge.transformCallback((e) => heard.push(['second', e.id]));`);
    const target = { kind: 'Window', label: "it's \"main\"" };
    page.run(listenScript('app:\u03b1', 3, target, page.run('first')));
    page.run(listenScript('app:\u03b1', 8, { kind: 'Any' }, page.run('second')));
    page.run(listenScript('other', 9, { kind: 'App' }, page.run('second')));

    const registry = '__internal_unstable_listeners_object_id__';
    const describe = (owner, name) => {
        const d = page.run(`Object.getOwnPropertyDescriptor(${owner}, ${JSON.stringify(name)})`);
        return [d.writable, d.enumerable, d.configurable];
    };
    assert.deepEqual(describe('window', registry), [false, false, false]);
    assert.deepEqual(describe(registry, 'app:\u03b1'), [false, false, false]);
    assert.deepEqual(describe(`${registry}['app:\u03b1']`, '3'), [false, false, true]);
    assert.equal(page.run(`Object.getPrototypeOf(${registry})`), null);
    assert.equal(page.run(`Object.getPrototypeOf(${registry}['app:\u03b1'])`), null);
    assert.deepEqual(JSON.parse(page.run(`JSON.stringify(${registry}['app:\u03b1'][3])`)),
        { target, handlerId: page.run('first') });

    const script = deliveryScript('app:\u03b1', '{"a":2,"b":1}', [8, 3, 42]);
    assert.equal(script, 'window.__velmoraBridge.__velmoraDeliverEvent(["app:\u03b1",[8,3,42],{"a":2,"b":1}])');
    page.run(script);
    assert.deepEqual(JSON.parse(page.run('JSON.stringify(heard)')),
        [['second', 8], ['first', 'app:\u03b1', { a: 2, b: 1 }, 3]]);

    // The page half of unlisten drops the callback and leaves the listener object.
    page.run("__velmoraEvents.unregisterListener('app:\u03b1', 3)");
    assert.equal(page.run('__velmoraBridge.callbacks.has(first)'), false);
    assert.notEqual(page.run(`${registry}['app:\u03b1'][3]`), undefined);
    page.run(deliveryScript('app:\u03b1', 'null', [3]));
    assert.equal(page.log.warn.length, 1, 'a delivery to a dropped callback only warns');
});

test('a payload member named __proto__ arrives as a member, on an event and on a channel', () => {
    const page = newPage();
    page.run(`
        globalThis.heard = [];
        globalThis.handler = __velmoraBridge.transformCallback((e) => heard.push(e.payload));
        globalThis.channel = __velmoraBridge.transformCallback((m) => heard.push(m.message));`);
    page.run(listenScript('x', 1, { kind: 'Any' }, page.run('handler')));
    const payload = '{"__proto__":{"polluted":true},"a":[{"__proto__":1}],"b":"\'\\u2028"}';
    page.run(deliveryScript('x', payload, [1]));
    page.run(deliveryScript('x', '"__proto__"', [1]));
    page.run(render('channel', JSON.stringify({ callback: page.run('channel'), json: payload, index: 0 })));
    const [event, text, message] = page.run('heard');
    for (const value of [event, message]) {
        assert.equal(Object.getPrototypeOf(value), page.run('Object.prototype'));
        assert.equal(Object.hasOwn(value, '__proto__'), true);
        assert.equal(value.polluted, undefined);
        assert.equal(page.run('JSON.stringify')(value), payload.replace('\\u2028', '\u2028'));
    }
    assert.equal(text, '__proto__');
});

test('the event delivery function does nothing before any listener is registered', () => {
    const page = newPage();
    page.run("window['__internal_unstable_listeners_function_id__']({ event: 'x', payload: 1 }, [0])");
    assert.equal(page.log.warn.length, 0);
});

const marked = (value) => ({ getAttribute: (name) => (name === 'data-velmora-drag' ? value : null) });
const commands = (page) => page.log.requests.map((r) => decodeURIComponent(r.url.slice('ipc://localhost/'.length)));

test('a single press on a drag region starts a drag and stops the event', () => {
    for (const value of ['', 'true', 'yes']) {
        const page = newPage();
        const later = [];
        page.documentListeners.push({ type: 'mousedown', listener: () => later.push('later') });
        const event = page.fireAtDocument('mousedown', marked(value));
        assert.equal(event.defaultPrevented, true, value);
        assert.equal(event.stopped, true, value);
        assert.deepEqual(later, [], value);
        assert.deepEqual(commands(page), ['plugin:window|start_dragging'], value);
    }
    const cases = [
        { name: 'marked false', target: marked('false'), init: {} },
        { name: 'not marked', target: marked(null), init: {} },
        { name: 'text node', target: {}, init: {} },
        { name: 'secondary button', target: marked(''), init: { button: 2 } },
        { name: 'triple click', target: marked(''), init: { detail: 3 } },
    ];
    for (const c of cases) {
        const page = newPage();
        const event = page.fireAtDocument('mousedown', c.target, c.init);
        assert.equal(event.defaultPrevented || event.stopped, false, c.name);
        assert.deepEqual(commands(page), [], c.name);
    }
});

test('with the macos rules a double click toggles maximize on release at the same spot only', () => {
    const cases = [
        { name: 'same spot', release: { clientX: 30, clientY: 40 }, toggles: true },
        { name: 'one pixel away', release: { clientX: 31, clientY: 40 }, toggles: false },
        { name: 'released off the region', target: marked('false'), release: { clientX: 30, clientY: 40 }, toggles: false },
    ];
    for (const c of cases) {
        const page = newPage({ dragOs: 'macos' });
        const region = marked('');
        page.fireAtDocument('mousedown', region, { clientX: 30, clientY: 40 });
        page.fireAtDocument('mouseup', region, { clientX: 30, clientY: 40 });
        const second = page.fireAtDocument('mousedown', region, { detail: 2, clientX: 30, clientY: 40 });
        assert.equal(second.defaultPrevented || second.stopped, false, c.name);
        page.fireAtDocument('mouseup', c.target || region, { detail: 2, ...c.release });
        const expected = ['plugin:window|start_dragging'];
        if (c.toggles) expected.push('plugin:window|internal_toggle_maximize');
        assert.deepEqual(commands(page), expected, c.name);
    }
});

test('the shell keeps the release rules for its own page', () => {
    const page = newPage();
    assert.equal(page.documentListeners.some((l) => l.type === 'mouseup'), true);
});

test('with any other os name the second press toggles maximize at once', () => {
    const page = newPage({ dragOs: 'linux' });
    assert.equal(page.documentListeners.some((l) => l.type === 'mouseup'), false);
    const event = page.fireAtDocument('mousedown', marked(''), { detail: 2 });
    assert.equal(event.defaultPrevented && event.stopped, true);
    assert.deepEqual(commands(page), ['plugin:window|internal_toggle_maximize']);
});

test('print asks the shell and hands back its answer', async () => {
    const page = newPage({ answer: () => errorReply('Command plugin:webview|print not allowed by ACL') });
    await assert.rejects(page.run('window.print()'), (reason) => reason === 'Command plugin:webview|print not allowed by ACL');
    assert.deepEqual(commands(page), ['plugin:webview|print']);
});

test('the mouse-button script dispatches at the pointer and moves through history on an uncancelled release', () => {
    const cases = [
        { type: 'mouseup', button: 3, cancel: false, history: ['back'] },
        { type: 'mouseup', button: 4, cancel: false, history: ['forward'] },
        { type: 'mouseup', button: 3, cancel: true, history: [] },
        { type: 'mousedown', button: 3, cancel: false, history: [] },
    ];
    for (const c of cases) {
        const name = `${c.type} ${c.button} ${c.cancel ? 'cancelled' : 'uncancelled'}`;
        const received = [];
        const element = {
            dispatchEvent: (event) => {
                received.push(event);
                if (c.cancel) event.preventDefault();
                return !event.defaultPrevented;
            },
        };
        let at = null;
        const page = newPage({ elementAt: (x, y) => ((at = [x, y]), element) });
        page.run(mouseScript({ type: c.type, button: c.button, buttons: 8, x: 12, y: 34, detail: 1, ctrl: true }));
        assert.deepEqual(at, [12, 34], name);
        assert.deepEqual(page.log.history, c.history, name);
        const [event] = received;
        assert.equal(event.type, c.type, name);
        const init = event.init;
        assert.equal(init.view, page.window, name);
        assert.deepEqual(
            [init.button, init.buttons, init.clientX, init.pageX, init.layerX, init.x, init.clientY, init.pageY, init.layerY, init.y],
            [c.button, 8, 12, 12, 12, 12, 34, 34, 34, 34], name);
        assert.deepEqual([init.screenX, init.screenY], [112, 84], name);
        assert.deepEqual([init.bubbles, init.cancelable, init.composed, init.cancelBubble], [true, true, true, false], name);
        assert.deepEqual([init.ctrlKey, init.metaKey, init.shiftKey, init.altKey], [true, false, false, false], name);
    }
});

let failed = 0;
for (const { name, body } of tests) {
    try {
        await body();
        console.log('ok   ' + name);
    } catch (error) {
        failed += 1;
        console.log('FAIL ' + name);
        console.log(String(error && error.stack ? error.stack : error).replace(/^/gm, '     '));
    }
}
console.log(`${tests.length - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
