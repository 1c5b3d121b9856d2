(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: __VELMORA_EVENT__, payload: __VELMORA_PAYLOAD__}, __VELMORA_LISTENER_IDS__) })()
