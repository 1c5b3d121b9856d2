// The page end of the message road: a frozen `ipc` whose postMessage hands one text to the "ipc" handler.
(function () {
    // The handler and its postMessage are taken now, before any page script runs, and called through a saved
    // Reflect.apply: a page that later replaces window.webkit, the handler's postMessage or Function.prototype
    // cannot intercept messages that carry the invoke key.
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.ipc;
    const post = handler && handler.postMessage;
    const apply = Reflect.apply;

    Object.defineProperty(window, 'ipc', {
        value: Object.freeze({
            postMessage: function (message) {
                apply(post, handler, [message]);
            },
        }),
    });
})();
