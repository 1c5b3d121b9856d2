// The page end of the message road: a frozen `ipc` whose postMessage hands one text to the "ipc" handler.
(function () {
    // Taken now, before any page script runs, so a page that later replaces window.webkit cannot
    // intercept messages that carry the invoke key.
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.ipc;

    Object.defineProperty(window, 'ipc', {
        value: Object.freeze({
            postMessage: function (message) {
                (handler || window.webkit.messageHandlers.ipc).postMessage(message);
            },
        }),
    });
})();
