// The bridge's core, in one function: freeze-prototype slot, pattern, transport entry, core members, and
// the event delivery function.
(function () {
    __VELMORA_FREEZE_PROTOTYPE__

    const bridge = window.__velmoraBridge;

    // Pattern part.
    function deepFreeze(object) {
        for (const name of Object.getOwnPropertyNames(object)) {
            const value = object[name];
            if (value !== null && typeof value === 'object') {
                deepFreeze(value);
            }
        }
        return Object.freeze(object);
    }
    Object.defineProperty(bridge, '__velmoraPattern', { value: deepFreeze(__VELMORA_PATTERN__) });

    // Transport part. The pattern is read once: a page cannot change how its requests travel.
    const pattern = bridge.__velmoraPattern.pattern;
    Object.defineProperty(bridge, 'ipc', {
        value: Object.freeze(function (message) {
            if (pattern === 'brownfield') {
                bridge.postMessage(message);
            } else if (pattern === 'error') {
                console.error('Velmora: the bridge pattern is set to "error", so this page cannot send commands.');
            } else {
                console.error('Velmora: unknown bridge pattern ' + JSON.stringify(pattern) + ', the command was not sent.');
            }
        }),
    });

    // Core part.
    Object.defineProperty(bridge, 'convertFileSrc', {
        value: function (filePath, protocol = 'asset') {
            return protocol + '://localhost/' + encodeURIComponent(filePath);
        },
    });

    const callbacks = new Map();

    // Ids are drawn from the system's random source a batch at a time: one draw per call pair would cost more
    // than the rest of a call's page work.
    const idPool = new Uint32Array(64);
    let idPoolNext = idPool.length;

    function nextRandomId() {
        if (idPoolNext === idPool.length) {
            window.crypto.getRandomValues(idPool);
            idPoolNext = 0;
        }
        return idPool[idPoolNext++];
    }

    // A taken id is drawn again: two calls under one id would answer one with the other's result.
    function nextCallbackId() {
        let id = nextRandomId();
        while (callbacks.has(id)) {
            id = nextRandomId();
        }
        return id;
    }

    function transformCallback(callback, once = false) {
        const id = nextCallbackId();
        callbacks.set(id, function (value) {
            if (once) {
                callbacks.delete(id);
            }
            return callback ? callback(value) : undefined;
        });
        return id;
    }

    function unregisterCallback(id) {
        callbacks.delete(id);
    }

    function runCallback(id, value) {
        const callback = callbacks.get(id);
        if (callback) {
            callback(value);
        } else {
            console.warn(
                'Velmora: no callback with id ' + id + '. This happens when the page was reloaded while the ' +
                    'shell was still working on an asynchronous operation.'
            );
        }
    }

    // Calls made before `ipc` exists wait here; with the shell's script order the queue stays empty.
    const pending = [];
    let polling = false;

    function sendWhenReady(message) {
        if (bridge.ipc) {
            bridge.ipc(message);
            return;
        }
        pending.push(message);
        if (polling) {
            return;
        }
        polling = true;
        const timer = setInterval(function () {
            if (!bridge.ipc) {
                return;
            }
            clearInterval(timer);
            for (const queued of pending.splice(0)) {
                bridge.ipc(queued);
            }
        }, 50);
    }

    function invoke(cmd, payload = {}, options) {
        return new Promise(function (resolve, reject) {
            // What transformCallback(..., true) registers, written out: two closures per call instead of four. The
            // first id is taken before the second is drawn, so the two differ.
            const callback = nextCallbackId();
            callbacks.set(callback, function (value) {
                callbacks.delete(callback);
                resolve(value);
                callbacks.delete(error);
            });
            const error = nextCallbackId();
            callbacks.set(error, function (value) {
                callbacks.delete(error);
                reject(value);
                callbacks.delete(callback);
            });
            try {
                sendWhenReady({ cmd: cmd, callback: callback, error: error, payload: payload, options: options });
            } catch (failure) {
                // A payload that cannot be written never leaves the page; do not leave its callbacks behind.
                unregisterCallback(callback);
                unregisterCallback(error);
                reject(failure);
            }
        });
    }

    Object.defineProperty(bridge, 'transformCallback', { value: transformCallback });
    Object.defineProperty(bridge, 'unregisterCallback', { value: unregisterCallback });
    Object.defineProperty(bridge, 'runCallback', { value: runCallback });
    // The shell's replies on the message road call runCallback through this, with the id and the value in one
    // array: a script that is one call of a dotted name with a JSON argument is run by the engine's JSON reader
    // without being compiled, which a call with two arguments is not (compiling it cost a third of a reply).
    Object.defineProperty(bridge, '__velmoraRunCallback', {
        value: function (idAndValue) {
            runCallback(idAndValue[0], idAndValue[1]);
        },
    });
    Object.defineProperty(bridge, 'callbacks', { value: callbacks });
    Object.defineProperty(bridge, 'invoke', { value: invoke });

    // Event part: called with the event and the ids of the listeners it is for.
    Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
        value: function (event, ids) {
            const registry = window.__internal_unstable_listeners_object_id__;
            const listeners = registry && registry[event.event];
            if (!listeners) {
                return;
            }
            for (const id of ids) {
                const listener = listeners[id];
                if (listener) {
                    event.id = id;
                    bridge.runCallback(listener.handlerId, event);
                }
            }
        },
    });
    const deliverEvent = window.__internal_unstable_listeners_function_id__;
    // The shell's deliveries come through this, as one call with one JSON argument [name, ids, payload] that the
    // engine runs through its JSON reader, like the message road's replies, so no script is compiled per delivery.
    // A payload naming a member "__proto__", which such a literal would take for
    // the prototype, comes as the text of that array and is read by the engine's own JSON.parse, taken here before
    // any page script runs.
    const parseJson = JSON.parse;
    Object.defineProperty(bridge, '__velmoraDeliverEvent', {
        value: function (delivery) {
            const data = typeof delivery === 'string' ? parseJson(delivery) : delivery;
            deliverEvent({ event: data[0], payload: data[2] }, data[1]);
        },
    });
})();
