// The back and forward mouse buttons reach the page as synthetic events; an uncancelled release then moves
// through the history, so a page that handles the buttons itself can keep the user where they are.
(function () {
    const type = __VELMORA_TYPE__;
    const button = __VELMORA_BUTTON__;
    const x = __VELMORA_X__;
    const y = __VELMORA_Y__;
    const target = document.elementFromPoint(x, y) || document.documentElement;
    if (!target) {
        return;
    }
    const event = new MouseEvent(type, {
        view: window,
        button: button,
        buttons: __VELMORA_BUTTONS__,
        x: x,
        clientX: x,
        layerX: x,
        pageX: x,
        y: y,
        clientY: y,
        layerY: y,
        pageY: y,
        screenX: x + window.screenX,
        screenY: y + window.screenY,
        detail: __VELMORA_DETAIL__,
        bubbles: true,
        cancelable: true,
        composed: true,
        cancelBubble: false,
        ctrlKey: __VELMORA_CTRL__,
        metaKey: __VELMORA_META__,
        shiftKey: __VELMORA_SHIFT__,
        altKey: __VELMORA_ALT__,
    });
    const uncancelled = target.dispatchEvent(event);
    if (type === 'mouseup' && uncancelled) {
        if (button === 3) {
            window.history.back();
        } else if (button === 4) {
            window.history.forward();
        }
    }
})();
