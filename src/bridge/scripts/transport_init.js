// The page end of the transport. The invoke key and the road flag live in this closure and nowhere else,
// so page code cannot read them from the bridge.
(function () {
    const bridge = window.__velmoraBridge;
    const invokeKey = __VELMORA_INVOKE_KEY__;
    const osName = __VELMORA_OS_NAME__;
    const toIpcKey = '__velmoraToIpc';
    const channelFetchCommand = 'plugin:channel|fetch';

    // Taken before any page script runs: a page that later swaps fetch or JSON.stringify would otherwise be
    // handed the key with every request.
    const nativeFetch = window.fetch;
    const stringify = JSON.stringify;
    const messageChannel = window.ipc;
    const NativeHeaders = window.Headers;
    const createObject = Object.create;
    const apply = Reflect.apply;
    const headersForEach = Headers.prototype.forEach;
    const sliceString = String.prototype.slice;
    const indexOfString = String.prototype.indexOf;
    const substring = (text, start) => apply(sliceString, text, [start]);

    // The start of every message-road text, written once.
    const keyMember = '{"__velmoraInvokeKey":' + stringify(invokeKey) + ',';

    // Set for good once the scheme road has failed; the page stays on the message road until it unloads.
    let schemeFailed = false;

    function toIpcReplacer(_key, value) {
        // Primitives (the invoke key among them) never reach a check that page code could hook, such as a
        // replaced Symbol.hasInstance.
        if (value === null || typeof value !== 'object') {
            return value;
        }
        if (value instanceof Map) {
            return Object.fromEntries(value.entries());
        }
        if (value instanceof Uint8Array) {
            return Array.from(value);
        }
        if (value instanceof ArrayBuffer) {
            return Array.from(new Uint8Array(value));
        }
        if (value !== null && typeof value === 'object' && toIpcKey in value) {
            return value[toIpcKey]();
        }
        return value;
    }

    // Bytes and plain arrays go to the engine as they are (an array therefore travels as its comma-joined text).
    function isRawBody(payload) {
        return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
    }

    function takesSchemeRoad(cmd) {
        if (schemeFailed) {
            return false;
        }
        return osName !== 'android' || cmd === channelFetchCommand;
    }

    function readBody(response) {
        // Only the first of several comma-joined types counts.
        const header = response.headers.get('Content-Type') || '';
        const comma = apply(indexOfString, header, [',']);
        const contentType = comma < 0 ? header : apply(sliceString, header, [0, comma]);
        if (contentType === 'application/json') {
            return response.json();
        }
        if (contentType === 'text/plain') {
            return response.text();
        }
        return response.arrayBuffer();
    }

    // The scheme URL of each command, written once: the same few commands are sent again and again.
    const commandUrls = new Map();
    const commandUrlsKept = 256;

    function commandUrl(cmd) {
        let url = commandUrls.get(cmd);
        if (url === undefined) {
            url = bridge.convertFileSrc(cmd, 'ipc');
            if (commandUrls.size < commandUrlsKept) {
                commandUrls.set(cmd, url);
            }
        }
        return url;
    }

    function sendOverScheme(message) {
        const options = message.options;
        // The body is written before the caller's headers are read, as page code may run in both.
        const raw = isRawBody(message.payload);
        const body = raw ? message.payload : stringify(message.payload, toIpcReplacer);
        // The request headers go to fetch as a prototype-less record: writing the key into it runs no setter and
        // no method that page code could have replaced. Caller headers are normalised (lower-cased) first, so
        // the four names below replace any of theirs.
        const headers = createObject(null);
        if (options && options.headers) {
            apply(headersForEach, new NativeHeaders(options.headers), [
                function (value, name) {
                    headers[name] = value;
                },
            ]);
        }
        headers['content-type'] = raw ? 'application/octet-stream' : 'application/json';
        headers['velmora-callback'] = String(message.callback);
        headers['velmora-error'] = String(message.error);
        headers['velmora-invoke-key'] = invokeKey;

        // The init object holds the headers, and with them the key. Built without a prototype, so that when fetch
        // reads the members it does not find (cache, mode, signal, ...) it asks no getter that page code put on
        // Object.prototype, which would run with this object as `this`.
        const init = createObject(null);
        init.method = 'POST';
        init.body = body;
        init.headers = headers;
        function roadFailed(reason) {
            if (!schemeFailed) {
                schemeFailed = true;
                console.warn(
                    'Velmora: the ipc scheme failed, this page now sends its commands through the message handler.',
                    reason
                );
            }
            send(message);
        }
        // The reply handler sits beside the failure handler, not before it: a throwing page callback must not be
        // mistaken for a broken road and send the command a second time. An unreadable body is a broken road.
        // The body's promise is not returned: nothing waits on the outer one, and adopting it would cost two more
        // promise jobs per call.
        nativeFetch(commandUrl(message.cmd), init).then(function (response) {
            const id = response.headers.get('Velmora-Response') === 'ok' ? message.callback : message.error;
            readBody(response).then(function (value) {
                bridge.runCallback(id, value);
            }, roadFailed);
        }, roadFailed);
    }

    function sendOverMessageHandler(message) {
        const fallback = {
            cmd: message.cmd,
            callback: message.callback,
            error: message.error,
            payload: message.payload,
            // Without options of the caller's (nearly every call) the copy would only make the same object.
            options:
                message.options === undefined
                    ? { customProtocolIpcBlocked: schemeFailed }
                    : Object.assign({}, message.options, { customProtocolIpcBlocked: schemeFailed }),
        };
        // The key is added to the finished text, never to an object the replacer walks: the replacer's checks
        // (instanceof, `in`) are hooks that page code can set.
        const text = stringify(fallback, toIpcReplacer);
        messageChannel.postMessage(keyMember + substring(text, 1));
    }

    function send(message) {
        if (takesSchemeRoad(message.cmd)) {
            sendOverScheme(message);
        } else {
            sendOverMessageHandler(message);
        }
    }

    Object.defineProperty(bridge, 'postMessage', { value: send });
})();
