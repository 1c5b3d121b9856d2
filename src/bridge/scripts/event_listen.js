(function () {
    if (window['__internal_unstable_listeners_object_id__'] === undefined) {
        Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: Object.create(null) });
    }
    const registry = window['__internal_unstable_listeners_object_id__'];
    if (registry[__VELMORA_EVENT__] === undefined) {
        Object.defineProperty(registry, __VELMORA_EVENT__, { value: Object.create(null) });
    }
    Object.defineProperty(registry[__VELMORA_EVENT__], __VELMORA_LISTENER_ID__, {
        value: { target: __VELMORA_TARGET__, handlerId: __VELMORA_HANDLER__ },
        configurable: true,
    });
})();
