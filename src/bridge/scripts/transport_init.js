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

    // Set for good once the scheme road has failed; the page stays on the message road until it unloads.
    let schemeFailed = false;

    function toIpcReplacer(_key, value) {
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
    function prepareBody(payload) {
        if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
            return { contentType: 'application/octet-stream', body: payload };
        }
        return { contentType: 'application/json', body: stringify(payload, toIpcReplacer) };
    }

    function takesSchemeRoad(cmd) {
        if (schemeFailed) {
            return false;
        }
        return osName !== 'android' || cmd === channelFetchCommand;
    }

    function readReply(message, response) {
        const id = response.headers.get('Velmora-Response') === 'ok' ? message.callback : message.error;
        const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
        let body;
        if (contentType === 'application/json') {
            body = response.json();
        } else if (contentType === 'text/plain') {
            body = response.text();
        } else {
            body = response.arrayBuffer();
        }
        return body.then(function (value) {
            return { id: id, value: value };
        });
    }

    function sendOverScheme(message) {
        const options = message.options;
        const prepared = prepareBody(message.payload);
        const headers = new Headers(options && options.headers ? options.headers : undefined);
        headers.set('Content-Type', prepared.contentType);
        headers.set('Velmora-Callback', String(message.callback));
        headers.set('Velmora-Error', String(message.error));
        headers.set('Velmora-Invoke-Key', invokeKey);

        nativeFetch(bridge.convertFileSrc(message.cmd, 'ipc'), {
            method: 'POST',
            body: prepared.body,
            headers: headers,
        })
            .then(function (response) {
                return readReply(message, response);
            })
            // The reply handler sits beside the failure handler, not before it: a throwing page callback must
            // not be mistaken for a broken road and send the command a second time.
            .then(
                function (reply) {
                    bridge.runCallback(reply.id, reply.value);
                },
                function (reason) {
                    if (!schemeFailed) {
                        schemeFailed = true;
                        console.warn(
                            'Velmora: the ipc scheme failed, this page now sends its commands through the message handler.',
                            reason
                        );
                    }
                    send(message);
                }
            );
    }

    function sendOverMessageHandler(message) {
        const fallback = {
            cmd: message.cmd,
            callback: message.callback,
            error: message.error,
            payload: message.payload,
            options: Object.assign({}, message.options, { customProtocolIpcBlocked: schemeFailed }),
            __velmoraInvokeKey: invokeKey,
        };
        messageChannel.postMessage(stringify(fallback, toIpcReplacer));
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
