// Elements marked with data-velmora-drag act as the window's title bar. Only the event's own target counts,
// so a plain child of a marked element (a button in the title area) stays clickable.
const osName = __VELMORA_OS_NAME__;
const attribute = 'data-velmora-drag';
// Under "macos" a double click toggles maximize on release, and only if the pointer has not moved since the press.
const toggleOnRelease = osName === 'macos';
let pressX = 0;
let pressY = 0;

function isMarked(target) {
    if (!target || typeof target.getAttribute !== 'function') {
        return false;
    }
    const value = target.getAttribute(attribute);
    return value !== null && value !== 'false';
}

function invoke(cmd) {
    window.__velmoraBridge.invoke(cmd);
}

document.addEventListener('mousedown', function (event) {
    if (!isMarked(event.target) || event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
        return;
    }
    if (toggleOnRelease && event.detail === 2) {
        pressX = event.clientX;
        pressY = event.clientY;
        return;
    }
    // No text cursor or selection, and no later listener sees the press: the window is about to move.
    event.preventDefault();
    event.stopImmediatePropagation();
    invoke(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
});

if (toggleOnRelease) {
    document.addEventListener('mouseup', function (event) {
        if (
            isMarked(event.target) &&
            event.button === 0 &&
            event.detail === 2 &&
            event.clientX === pressX &&
            event.clientY === pressY
        ) {
            invoke('plugin:window|internal_toggle_maximize');
        }
    });
}
