// Marks the page as running inside the shell and creates the bridge. Both globals are read-only;
// every later script adds members with property definitions, never by assignment.
(function () {
    Object.defineProperty(window, '__velmoraShell', { value: true });
    if (!window.__velmoraBridge) {
        Object.defineProperty(window, '__velmoraBridge', { value: { plugins: {} } });
    }
})();
