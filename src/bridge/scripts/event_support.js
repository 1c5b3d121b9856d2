// The page half of removing a listener: `unlisten` only forgets the shell's entry, the page drops its callback here.
Object.defineProperty(window, '__velmoraEvents', {
    value: {
        unregisterListener: function (event, eventId) {
            const registry = window.__internal_unstable_listeners_object_id__;
            const listeners = registry && registry[event];
            const listener = listeners && listeners[eventId];
            if (listener) {
                window.__velmoraBridge.unregisterCallback(listener.handlerId);
            }
        },
    },
});
