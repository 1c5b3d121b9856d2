// The engine's own print dialog would block the page; printing goes through the command, which the
// access table refuses, so the page gets a rejected promise instead of a dialog.
window.print = function () {
    return window.__velmoraBridge.invoke('plugin:webview|print');
};
