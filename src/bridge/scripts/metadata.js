// Where the page runs: the labels of its window and web view.
(function () {
    Object.defineProperty(window.__velmoraBridge, 'metadata', {
        value: {
            currentWindow: { label: __VELMORA_WINDOW_LABEL__ },
            currentWebview: { label: __VELMORA_WEBVIEW_LABEL__ },
        },
    });
})();
