// The page library of the Velmora desktop shell: typed calls for every command group a page may use (see
// docs/permissions.md), built on the bridge that the shell installs in every page, `window.__velmoraBridge`.
//
// A plain ES module with no build step: `import { getCurrentWindow } from './velmora.js'`. Its types are in
// velmora.d.ts beside it. Every call returns a promise; a failure in the shell rejects it with a `VelmoraError`
// whose message is the shell's own text.

// The member under which the bridge's JSON writer asks an object for its wire form.
const TO_IPC = '__velmoraToIpc';
const CHANNEL_PREFIX = '__CHANNEL__:';

// ---------------------------------------------------------------------------------------------------------------
// Core

/** A command that the shell answered with an error; `message` is the shell's text, word for word. */
export class VelmoraError extends Error {
    constructor(message, command) {
        super(message);
        this.name = 'VelmoraError';
        this.command = command;
    }
}

function bridge() {
    const found = globalThis.__velmoraBridge;
    if (!found) {
        throw new VelmoraError('this page is not running inside the Velmora shell', undefined);
    }
    return found;
}

/** True when the page runs inside the shell, that is when the bridge is there. */
export function isVelmora() {
    return Boolean(globalThis.__velmoraShell && globalThis.__velmoraBridge);
}

/**
 * Calls a command by its full name ("plugin:<group>|<command>"). The typed functions below are built on this; it is
 * exported for commands they do not cover.
 */
export async function invoke(command, args = {}, options) {
    const b = bridge();
    try {
        return await b.invoke(command, args, options);
    } catch (reason) {
        // The shell rejects with its error text. Anything else (a payload the page cannot write, say) is a fault of
        // the calling code and goes up unchanged.
        if (typeof reason === 'string') {
            throw new VelmoraError(reason, command);
        }
        throw reason;
    }
}

/** Registers a page callback with the bridge and returns its id; `once` removes it after its first call. */
export function transformCallback(callback, once = false) {
    return bridge().transformCallback(callback, once);
}

/**
 * A stream of messages from the shell to the page. Hand it to a command as an argument: it travels as
 * "__CHANNEL__:<id>". Messages reach `onmessage` in the order the shell sent them, whatever order they arrive in;
 * after the last one the channel removes its callback.
 */
export class Channel {
    #onmessage;
    #next = 0;
    #early = new Map();
    #end = undefined;
    #id;

    constructor(onmessage) {
        this.#onmessage = onmessage || (() => {});
        this.#id = transformCallback((raw) => this.#receive(raw));
    }

    get id() {
        return this.#id;
    }

    get onmessage() {
        return this.#onmessage;
    }

    set onmessage(handler) {
        this.#onmessage = handler;
    }

    #receive(raw) {
        if (!raw || typeof raw.index !== 'number') {
            return;
        }
        if (raw.end) {
            this.#end = raw.index;
        } else if (raw.index >= this.#next) {
            this.#early.set(raw.index, raw.message);
        }
        while (this.#early.has(this.#next)) {
            const message = this.#early.get(this.#next);
            this.#early.delete(this.#next);
            this.#next += 1;
            this.#onmessage(message);
        }
        // The stream is over once the end marker is here and every message before it has been handed on.
        if (this.#end !== undefined && this.#next >= this.#end) {
            bridge().unregisterCallback(this.#id);
        }
    }

    [TO_IPC]() {
        return CHANNEL_PREFIX + this.#id;
    }

    toJSON() {
        return CHANNEL_PREFIX + this.#id;
    }
}

/** A native object of the shell (an image, a menu or a menu item) that the page holds by its resource id. */
export class Resource {
    #rid;

    constructor(rid) {
        this.#rid = rid;
    }

    get rid() {
        return this.#rid;
    }

    /** Gives the page's handle up; the object lives on as long as something else (a menu, say) holds it. */
    async close() {
        await invoke('plugin:resources|close', { rid: this.#rid });
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Positions, sizes and monitors. The shell measures in physical pixels; the logical forms divide by a scale factor.

export class PhysicalPosition {
    constructor(x, y) {
        this.type = 'Physical';
        this.x = x;
        this.y = y;
    }

    toLogical(scaleFactor) {
        return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
}

export class LogicalPosition {
    constructor(x, y) {
        this.type = 'Logical';
        this.x = x;
        this.y = y;
    }

    toPhysical(scaleFactor) {
        return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
    }
}

export class PhysicalSize {
    constructor(width, height) {
        this.type = 'Physical';
        this.width = width;
        this.height = height;
    }

    toLogical(scaleFactor) {
        return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
}

export class LogicalSize {
    constructor(width, height) {
        this.type = 'Logical';
        this.width = width;
        this.height = height;
    }

    toPhysical(scaleFactor) {
        return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
    }
}

function position(value) {
    return new PhysicalPosition(value.x, value.y);
}

function size(value) {
    return new PhysicalSize(value.width, value.height);
}

function monitor(value) {
    if (value === null || value === undefined) {
        return null;
    }
    return {
        name: value.name,
        size: size(value.size),
        position: position(value.position),
        workArea: { position: position(value.workArea.position), size: size(value.workArea.size) },
        scaleFactor: value.scaleFactor,
    };
}

// ---------------------------------------------------------------------------------------------------------------
// Events

/** The names of the events that the shell emits itself. */
export const VelmoraEvent = Object.freeze({
    WINDOW_RESIZED: 'velmora://resize',
    WINDOW_MOVED: 'velmora://move',
    WINDOW_FOCUS: 'velmora://focus',
    WINDOW_BLUR: 'velmora://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'velmora://scale-change',
    WINDOW_THEME_CHANGED: 'velmora://theme-changed',
    WINDOW_CLOSE_REQUESTED: 'velmora://close-requested',
    WINDOW_DESTROYED: 'velmora://destroyed',
    WINDOW_CREATED: 'velmora://window-created',
    WEBVIEW_CREATED: 'velmora://webview-created',
    DRAG_ENTER: 'velmora://drag-enter',
    DRAG_OVER: 'velmora://drag-over',
    DRAG_DROP: 'velmora://drag-drop',
    DRAG_LEAVE: 'velmora://drag-leave',
});

// A label alone means whatever bears that label: a window, a web view or both.
function eventTarget(target) {
    if (target === undefined || target === null) {
        return { kind: 'Any' };
    }
    if (typeof target === 'string') {
        return { kind: 'AnyLabel', label: target };
    }
    return target;
}

async function unlistenById(event, eventId) {
    // The page's callback goes first: `unlisten` only forgets the shell's entry.
    const events = globalThis.__velmoraEvents;
    if (events) {
        events.unregisterListener(event, eventId);
    }
    await invoke('plugin:event|unlisten', { event, eventId });
}

/**
 * Listens for an event. Resolves with a function that stops listening. `options.target` narrows what is heard:
 * a label, or an `EventTarget` object such as {kind: 'Window', label: 'main'}; by default everything is heard.
 */
export async function listen(event, handler, options = {}) {
    const target = eventTarget(options.target);
    const handlerId = transformCallback(handler);
    let eventId;
    try {
        eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    } catch (failure) {
        bridge().unregisterCallback(handlerId);
        throw failure;
    }
    return () => unlistenById(event, eventId);
}

/** Listens for the next event of that name only. */
export async function once(event, handler, options = {}) {
    let heard = false;
    let unlisten;
    // A delivery can reach the page before the reply to `listen` does: the listener is then removed as soon as
    // its id is known.
    const stop = () => unlisten().catch(() => {});
    unlisten = await listen(
        event,
        (e) => {
            if (heard) {
                return;
            }
            heard = true;
            if (unlisten) {
                stop();
            }
            handler(e);
        },
        options
    );
    if (heard) {
        stop();
    }
    return unlisten;
}

/** Sends an event to every listener of its name. */
export async function emit(event, payload) {
    await invoke('plugin:event|emit', { event, payload });
}

/** Sends an event to the listeners of a target: a label, or an `EventTarget` object. */
export async function emitTo(target, event, payload) {
    await invoke('plugin:event|emit_to', { target: eventTarget(target), event, payload });
}

// ---------------------------------------------------------------------------------------------------------------
// App

/** The kinds of package the program file can be marked with. */
export const BundleType = Object.freeze({
    Deb: 'deb',
    Rpm: 'rpm',
    AppImage: 'appimage',
    Msi: 'msi',
    Nsis: 'nsis',
    App: 'app',
});

export function getName() {
    return invoke('plugin:app|name');
}

export function getVersion() {
    return invoke('plugin:app|version');
}

export function getIdentifier() {
    return invoke('plugin:app|identifier');
}

export function getFrameworkVersion() {
    return invoke('plugin:app|framework_version');
}

export function getBundleType() {
    return invoke('plugin:app|bundle_type');
}

export const app = Object.freeze({ getName, getVersion, getIdentifier, getFrameworkVersion, getBundleType });

// ---------------------------------------------------------------------------------------------------------------
// Windows

/** The edges and corners a resize drag can start from. */
export const ResizeDirection = Object.freeze({
    East: 'East',
    North: 'North',
    NorthEast: 'NorthEast',
    NorthWest: 'NorthWest',
    South: 'South',
    SouthEast: 'SouthEast',
    SouthWest: 'SouthWest',
    West: 'West',
});

function labelOf(window) {
    if (window === undefined || window === null) {
        return null;
    }
    return typeof window === 'string' ? window : window.label;
}

/** A window of the shell, by its label. Creating the object asks the shell nothing. */
export class Window {
    constructor(label) {
        this.label = label;
    }

    static getCurrent() {
        return getCurrentWindow();
    }

    static getAll() {
        return getAllWindows();
    }

    static async getByLabel(label) {
        const windows = await getAllWindows();
        return windows.find((w) => w.label === label) || null;
    }

    #ask(command, args = {}) {
        return invoke('plugin:window|' + command, { label: this.label, ...args });
    }

    async #act(command, args) {
        await this.#ask(command, args);
    }

    // Queries

    scaleFactor() {
        return this.#ask('scale_factor');
    }
    async innerPosition() {
        return position(await this.#ask('inner_position'));
    }
    async outerPosition() {
        return position(await this.#ask('outer_position'));
    }
    async innerSize() {
        return size(await this.#ask('inner_size'));
    }
    async outerSize() {
        return size(await this.#ask('outer_size'));
    }
    isAlwaysOnTop() {
        return this.#ask('is_always_on_top');
    }
    isClosable() {
        return this.#ask('is_closable');
    }
    isDecorated() {
        return this.#ask('is_decorated');
    }
    isEnabled() {
        return this.#ask('is_enabled');
    }
    isFocused() {
        return this.#ask('is_focused');
    }
    isFullscreen() {
        return this.#ask('is_fullscreen');
    }
    isMaximizable() {
        return this.#ask('is_maximizable');
    }
    isMaximized() {
        return this.#ask('is_maximized');
    }
    isMinimizable() {
        return this.#ask('is_minimizable');
    }
    isMinimized() {
        return this.#ask('is_minimized');
    }
    isResizable() {
        return this.#ask('is_resizable');
    }
    isVisible() {
        return this.#ask('is_visible');
    }
    theme() {
        return this.#ask('theme');
    }
    title() {
        return this.#ask('title');
    }
    async currentMonitor() {
        return monitor(await this.#ask('current_monitor'));
    }
    async primaryMonitor() {
        return monitor(await this.#ask('primary_monitor'));
    }
    async availableMonitors() {
        return (await this.#ask('available_monitors')).map(monitor);
    }
    /** The first monitor whose bounds hold the point, or null. */
    async monitorFromPoint(x, y) {
        return monitor(await this.#ask('monitor_from_point', { x, y }));
    }
    async cursorPosition() {
        const point = await this.#ask('cursor_position');
        return new PhysicalPosition(point.x, point.y);
    }

    // Actions: each resolves once the shell has taken it on; the window changes shortly after.

    close() {
        return this.#act('close');
    }
    minimize() {
        return this.#act('minimize');
    }
    maximize() {
        return this.#act('maximize');
    }
    unmaximize() {
        return this.#act('unmaximize');
    }
    /** Maximises a resizable window, or restores it when it is maximised. */
    toggleMaximize() {
        return this.#act('internal_toggle_maximize');
    }
    setFocus() {
        return this.#act('set_focus');
    }
    /** Moves the window with the pointer; call it while the main button is down. */
    startDragging() {
        return this.#act('start_dragging');
    }
    startResizeDragging(direction) {
        return this.#act('start_resize_dragging', { value: direction });
    }

    // Events

    /** Listens for an event sent to this window (and for those sent to everyone). */
    listen(event, handler) {
        return listen(event, handler, { target: { kind: 'Window', label: this.label } });
    }
    once(event, handler) {
        return once(event, handler, { target: { kind: 'Window', label: this.label } });
    }
    emit(event, payload) {
        return emit(event, payload);
    }
    emitTo(target, event, payload) {
        return emitTo(target, event, payload);
    }

    onResized(handler) {
        return this.listen(VelmoraEvent.WINDOW_RESIZED, (e) => handler({ ...e, payload: size(e.payload) }));
    }
    onMoved(handler) {
        return this.listen(VelmoraEvent.WINDOW_MOVED, (e) => handler({ ...e, payload: position(e.payload) }));
    }
    onScaleChanged(handler) {
        return this.listen(VelmoraEvent.WINDOW_SCALE_FACTOR_CHANGED, (e) =>
            handler({ ...e, payload: { scaleFactor: e.payload.scaleFactor, size: size(e.payload.size) } })
        );
    }
    onThemeChanged(handler) {
        return this.listen(VelmoraEvent.WINDOW_THEME_CHANGED, handler);
    }
    /** Calls the handler with true on focus and false on blur. */
    async onFocusChanged(handler) {
        const offFocus = await this.listen(VelmoraEvent.WINDOW_FOCUS, (e) => handler({ ...e, payload: true }));
        let offBlur;
        try {
            offBlur = await this.listen(VelmoraEvent.WINDOW_BLUR, (e) => handler({ ...e, payload: false }));
        } catch (failure) {
            await offFocus();
            throw failure;
        }
        return async () => {
            await offFocus();
            await offBlur();
        };
    }
    /**
     * Drag and drop of files from outside onto the page: one handler for enter ("enter", with paths), over
     * ("over"), drop ("drop", with paths) and leave ("leave").
     */
    async onDragDropEvent(handler) {
        const kinds = [
            [VelmoraEvent.DRAG_ENTER, 'enter'],
            [VelmoraEvent.DRAG_OVER, 'over'],
            [VelmoraEvent.DRAG_DROP, 'drop'],
            [VelmoraEvent.DRAG_LEAVE, 'leave'],
        ];
        const stops = [];
        try {
            for (const [name, type] of kinds) {
                stops.push(
                    await this.listen(name, (e) => {
                        const payload = { type };
                        if (e.payload && e.payload.paths) {
                            payload.paths = e.payload.paths;
                        }
                        if (e.payload && e.payload.position) {
                            payload.position = new PhysicalPosition(e.payload.position.x, e.payload.position.y);
                        }
                        handler({ ...e, payload });
                    })
                );
            }
        } catch (failure) {
            for (const stop of stops) {
                await stop();
            }
            throw failure;
        }
        return async () => {
            for (const stop of stops) {
                await stop();
            }
        };
    }
    /**
     * Hears the window's close requests. While this listener exists the shell holds every close request back; when
     * the handler returns without calling `event.preventDefault()`, the listener is removed and the window is
     * closed after all.
     */
    async onCloseRequested(handler) {
        const listening = this.listen(VelmoraEvent.WINDOW_CLOSE_REQUESTED, async (e) => {
            let prevented = false;
            await handler({
                ...e,
                preventDefault() {
                    prevented = true;
                },
                isPreventDefault() {
                    return prevented;
                },
            });
            if (!prevented) {
                // The request was held back because this listener exists: without it, a new request closes.
                await (await listening)();
                await this.close();
            }
        });
        return listening;
    }
}

/** The window that holds this page. */
export function getCurrentWindow() {
    return new Window(bridge().metadata.currentWindow.label);
}

export async function getAllWindows() {
    const labels = await invoke('plugin:window|get_all_windows');
    return labels.map((label) => new Window(label));
}

/** The mouse position in physical pixels from the top-left of the screen. */
export function cursorPosition() {
    return getCurrentWindow().cursorPosition();
}

export function currentMonitor() {
    return getCurrentWindow().currentMonitor();
}

export function primaryMonitor() {
    return getCurrentWindow().primaryMonitor();
}

export function availableMonitors() {
    return getCurrentWindow().availableMonitors();
}

export function monitorFromPoint(x, y) {
    return getCurrentWindow().monitorFromPoint(x, y);
}

// ---------------------------------------------------------------------------------------------------------------
// Web views

/** A web view of the shell, by its label and the label of the window that holds it. */
export class Webview {
    constructor(window, label) {
        this.window = window;
        this.label = label;
    }

    static getCurrent() {
        return getCurrentWebview();
    }

    static getAll() {
        return getAllWebviews();
    }

    static async getByLabel(label) {
        const webviews = await getAllWebviews();
        return webviews.find((w) => w.label === label) || null;
    }

    /** The web view's top-left corner inside its window's content area. */
    async position() {
        return position(await invoke('plugin:webview|webview_position', { label: this.label }));
    }

    async size() {
        return size(await invoke('plugin:webview|webview_size', { label: this.label }));
    }

    listen(event, handler) {
        return listen(event, handler, { target: { kind: 'Webview', label: this.label } });
    }
    once(event, handler) {
        return once(event, handler, { target: { kind: 'Webview', label: this.label } });
    }
    emit(event, payload) {
        return emit(event, payload);
    }
    emitTo(target, event, payload) {
        return emitTo(target, event, payload);
    }
}

/** The web view that shows this page. */
export function getCurrentWebview() {
    const metadata = bridge().metadata;
    return new Webview(new Window(metadata.currentWindow.label), metadata.currentWebview.label);
}

export async function getAllWebviews() {
    const references = await invoke('plugin:webview|get_all_webviews');
    return references.map((r) => new Webview(new Window(r.window_label), r.label));
}

// ---------------------------------------------------------------------------------------------------------------
// Paths

/** The standard folders, by the numbers the shell knows them by. */
export const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
});

/** The folder of a base directory, with `path` appended when given. */
export function resolveDirectory(directory, path) {
    return invoke('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

const folder = (directory) => () => resolveDirectory(directory);

export const audioDir = folder(BaseDirectory.Audio);
export const cacheDir = folder(BaseDirectory.Cache);
export const configDir = folder(BaseDirectory.Config);
export const dataDir = folder(BaseDirectory.Data);
export const localDataDir = folder(BaseDirectory.LocalData);
export const documentDir = folder(BaseDirectory.Document);
export const downloadDir = folder(BaseDirectory.Download);
export const pictureDir = folder(BaseDirectory.Picture);
export const publicDir = folder(BaseDirectory.Public);
export const videoDir = folder(BaseDirectory.Video);
export const resourceDir = folder(BaseDirectory.Resource);
export const tempDir = folder(BaseDirectory.Temp);
export const appConfigDir = folder(BaseDirectory.AppConfig);
export const appDataDir = folder(BaseDirectory.AppData);
export const appLocalDataDir = folder(BaseDirectory.AppLocalData);
export const appCacheDir = folder(BaseDirectory.AppCache);
export const appLogDir = folder(BaseDirectory.AppLog);
export const desktopDir = folder(BaseDirectory.Desktop);
export const executableDir = folder(BaseDirectory.Executable);
export const fontDir = folder(BaseDirectory.Font);
export const homeDir = folder(BaseDirectory.Home);
export const runtimeDir = folder(BaseDirectory.Runtime);
export const templateDir = folder(BaseDirectory.Template);

/** A path inside the resource folder; the shell keeps it from leaving that folder. */
export function resolveResource(path) {
    return resolveDirectory(BaseDirectory.Resource, path);
}

/** The separator of path components, "/". Known to the page without asking the shell. */
export function sep() {
    return bridge().plugins.path.sep;
}

/** The separator of path lists, ":". */
export function delimiter() {
    return bridge().plugins.path.delimiter;
}

/** The paths applied in turn to the shell's current folder, then normalised: always absolute. */
export function resolve(...paths) {
    return invoke('plugin:path|resolve', { paths });
}

export function normalize(path) {
    return invoke('plugin:path|normalize', { path });
}

export function join(...paths) {
    return invoke('plugin:path|join', { paths });
}

export function dirname(path) {
    return invoke('plugin:path|dirname', { path });
}

/** The extension without its dot. */
export function extname(path) {
    return invoke('plugin:path|extname', { path });
}

/** The last component; `ext`, when the component ends with it, is cut off. */
export function basename(path, ext) {
    return invoke('plugin:path|basename', ext === undefined ? { path } : { path, ext });
}

export function isAbsolute(path) {
    return invoke('plugin:path|is_absolute', { path });
}

export const path = Object.freeze({
    BaseDirectory,
    resolveDirectory,
    audioDir,
    cacheDir,
    configDir,
    dataDir,
    localDataDir,
    documentDir,
    downloadDir,
    pictureDir,
    publicDir,
    videoDir,
    resourceDir,
    tempDir,
    appConfigDir,
    appDataDir,
    appLocalDataDir,
    appCacheDir,
    appLogDir,
    desktopDir,
    executableDir,
    fontDir,
    homeDir,
    runtimeDir,
    templateDir,
    resolveResource,
    sep,
    delimiter,
    resolve,
    normalize,
    join,
    dirname,
    extname,
    basename,
    isAbsolute,
});

// ---------------------------------------------------------------------------------------------------------------
// Images

/** Raw RGBA pixels held by the shell. Where a command takes an image, an `Image` goes as its resource id. */
export class Image extends Resource {
    /** An image from RGBA bytes, 4 per pixel; the shell checks them against the size only when it shows them. */
    static async new(rgba, width, height) {
        const bytes = rgba instanceof ArrayBuffer ? new Uint8Array(rgba) : rgba;
        return new Image(await invoke('plugin:image|new', { rgba: Array.from(bytes), width, height }));
    }

    /** Encoded images are not decoded by this shell: rejects with its explanation. */
    static async fromBytes(bytes) {
        return new Image(await invoke('plugin:image|from_bytes', { bytes: Array.from(new Uint8Array(bytes)) }));
    }

    static async fromPath(path) {
        return new Image(await invoke('plugin:image|from_path', { path }));
    }

    async rgba() {
        return new Uint8Array(await invoke('plugin:image|rgba', { rid: this.rid }));
    }

    async size() {
        const { width, height } = await invoke('plugin:image|size', { rid: this.rid });
        return { width, height };
    }

    [TO_IPC]() {
        return this.rid;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Menus

/** The standard icons a menu item can show by name. */
export const NativeIcon = Object.freeze(
    Object.fromEntries(
        [
            'Add', 'Advanced', 'Bluetooth', 'Bookmarks', 'Caution', 'ColorPanel', 'ColumnView', 'Computer',
            'EnterFullScreen', 'Everyone', 'ExitFullScreen', 'FlowView', 'Folder', 'FolderBurnable', 'FolderSmart',
            'FollowLinkFreestanding', 'FontPanel', 'GoLeft', 'GoRight', 'Home', 'IChatTheater', 'IconView', 'Info',
            'InvalidDataFreestanding', 'LeftFacingTriangle', 'ListView', 'LockLocked', 'LockUnlocked',
            'MenuMixedState', 'MenuOnState', 'MobileMe', 'MultipleDocuments', 'Network', 'Path',
            'PreferencesGeneral', 'QuickLook', 'RefreshFreestanding', 'Refresh', 'Remove', 'RevealFreestanding',
            'RightFacingTriangle', 'Share', 'Slideshow', 'SmartBadge', 'StatusAvailable', 'StatusNone',
            'StatusPartiallyAvailable', 'StatusUnavailable', 'StopProgressFreestanding', 'StopProgress',
            'TrashEmpty', 'TrashFull', 'User', 'UserAccounts', 'UserGroup', 'UserGuest',
        ].map((name) => [name, name])
    )
);

// Turns the page's item options into the shell's descriptor: an `action` becomes a handler channel, and nested
// items of a submenu are turned the same way. Items that are already objects of the shell go as [rid, kind].
function descriptor(item) {
    if (item instanceof MenuItemBase) {
        return item;
    }
    const { action, items, ...rest } = item;
    const out = { ...rest };
    if (action) {
        out.handler = new Channel(action);
    }
    if (items) {
        out.items = items.map(descriptor);
    }
    return out;
}

function itemFrom([rid, id, kind]) {
    const make = {
        Menu: Menu,
        MenuItem: MenuItem,
        Predefined: PredefinedMenuItem,
        Submenu: Submenu,
        Check: CheckMenuItem,
        Icon: IconMenuItem,
    }[kind];
    return new make(rid, id);
}

async function newMenuObject(kind, options) {
    const { action, ...rest } = options || {};
    const handler = new Channel(action);
    const sent = { ...rest };
    if (rest.items) {
        sent.items = rest.items.map(descriptor);
    }
    return invoke('plugin:menu|new', { kind, options: sent, handler });
}

/** What every menu object shares: its resource id, its text id and its kind. */
export class MenuItemBase extends Resource {
    #id;
    #kind;

    constructor(rid, id, kind) {
        super(rid);
        this.#id = id;
        this.#kind = kind;
    }

    get id() {
        return this.#id;
    }

    get kind() {
        return this.#kind;
    }

    [TO_IPC]() {
        return [this.rid, this.#kind];
    }
}

function menuCall(item, command, args = {}) {
    return invoke('plugin:menu|' + command, { rid: item.rid, kind: item.kind, ...args });
}

async function menuAction(item, command, args) {
    await menuCall(item, command, args);
}

// The item commands, written once and given to each kind that accepts them (as class methods are: not enumerable).
const itemCommands = {
    text: {
        text() {
            return menuCall(this, 'text');
        },
        setText(text) {
            return menuAction(this, 'set_text', { text });
        },
    },
    enabled: {
        isEnabled() {
            return menuCall(this, 'is_enabled');
        },
        setEnabled(enabled) {
            return menuAction(this, 'set_enabled', { enabled });
        },
    },
    accelerator: {
        /** A shortcut such as "CmdOrCtrl+Shift+S"; null removes it. */
        setAccelerator(accelerator) {
            return menuAction(this, 'set_accelerator', { accelerator });
        },
    },
    icon: {
        /** A `NativeIcon` name, an `Image`, RGBA data {rgba, width, height}, or null to remove the icon. */
        setIcon(icon) {
            return menuAction(this, 'set_icon', { icon });
        },
    },
};

function withItemCommands(kind, ...groups) {
    for (const group of groups) {
        Object.defineProperties(kind.prototype, Object.getOwnPropertyDescriptors(itemCommands[group]));
        for (const name of Object.keys(itemCommands[group])) {
            Object.defineProperty(kind.prototype, name, { enumerable: false });
        }
    }
}

export class MenuItem extends MenuItemBase {
    constructor(rid, id) {
        super(rid, id, 'MenuItem');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('MenuItem', options);
        return new MenuItem(rid, id);
    }
}

export class CheckMenuItem extends MenuItemBase {
    constructor(rid, id) {
        super(rid, id, 'Check');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('Check', options);
        return new CheckMenuItem(rid, id);
    }

    isChecked() {
        return invoke('plugin:menu|is_checked', { rid: this.rid });
    }
    async setChecked(checked) {
        await invoke('plugin:menu|set_checked', { rid: this.rid, checked });
    }
}

export class IconMenuItem extends MenuItemBase {
    constructor(rid, id) {
        super(rid, id, 'Icon');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('Icon', options);
        return new IconMenuItem(rid, id);
    }
}

/** A standard item (copy, paste, quit, a separator...) whose action the shell carries out itself. */
export class PredefinedMenuItem extends MenuItemBase {
    constructor(rid, id) {
        super(rid, id, 'Predefined');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('Predefined', options);
        return new PredefinedMenuItem(rid, id);
    }
}

function popupPosition(at) {
    if (at === undefined || at === null) {
        return null;
    }
    const point = { x: at.x, y: at.y };
    return at.type === 'Logical' ? { Logical: point } : { Physical: point };
}

// The children of a menu or submenu: adding, removing, reading and showing.
class MenuContainer extends MenuItemBase {
    async append(items) {
        await menuCall(this, 'append', { items: [].concat(items).map(descriptor) });
    }
    async prepend(items) {
        await menuCall(this, 'prepend', { items: [].concat(items).map(descriptor) });
    }
    async insert(items, position) {
        await menuCall(this, 'insert', { items: [].concat(items).map(descriptor), position });
    }
    async remove(item) {
        await menuCall(this, 'remove', { item: [item.rid, item.kind] });
    }
    /** Removes the child at that position and resolves with it, or with null when there is none. */
    async removeAt(position) {
        const found = await menuCall(this, 'remove_at', { position });
        return found ? itemFrom(found) : null;
    }
    /** The direct children, each under a new resource id. */
    async items() {
        return (await menuCall(this, 'items')).map(itemFrom);
    }
    /** The first direct child with that id, or null. */
    async get(id) {
        const found = await menuCall(this, 'get', { id });
        return found ? itemFrom(found) : null;
    }
    /**
     * Shows the menu as a context menu over a window (by default this page's), at a position in its content area or
     * at the pointer; resolves once the menu has closed.
     */
    async popup(at, window) {
        await menuCall(this, 'popup', { window: labelOf(window), at: popupPosition(at) });
    }
}

export class Submenu extends MenuContainer {
    constructor(rid, id) {
        super(rid, id, 'Submenu');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('Submenu', options);
        return new Submenu(rid, id);
    }

    /** Makes this submenu the application's system Window menu. */
    async setAsWindowsMenuForNSApp() {
        await invoke('plugin:menu|set_as_windows_menu_for_nsapp', { rid: this.rid });
    }
    /** Makes this submenu the application's system Help menu. */
    async setAsHelpMenuForNSApp() {
        await invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: this.rid });
    }
}

export class Menu extends MenuContainer {
    constructor(rid, id) {
        super(rid, id, 'Menu');
    }

    static async new(options) {
        const [rid, id] = await newMenuObject('Menu', options);
        return new Menu(rid, id);
    }

    /** A new menu laid out like the shell's own application menu; not installed. */
    static async default() {
        const [rid, id] = await invoke('plugin:menu|create_default');
        return new Menu(rid, id);
    }

    /** Makes this menu the application menu; resolves with the one it replaces, or null. */
    async setAsAppMenu() {
        const previous = await invoke('plugin:menu|set_as_app_menu', { rid: this.rid });
        return previous ? new Menu(previous[0], previous[1]) : null;
    }

    /** Makes this menu the menu of a window (by default this page's); resolves with the one it replaces, or null. */
    async setAsWindowMenu(window) {
        const previous = await invoke('plugin:menu|set_as_window_menu', { rid: this.rid, window: labelOf(window) });
        return previous ? new Menu(previous[0], previous[1]) : null;
    }
}

withItemCommands(MenuItem, 'text', 'enabled', 'accelerator');
withItemCommands(CheckMenuItem, 'text', 'enabled', 'accelerator');
withItemCommands(IconMenuItem, 'text', 'enabled', 'accelerator', 'icon');
withItemCommands(PredefinedMenuItem, 'text');
withItemCommands(Submenu, 'text', 'enabled', 'icon');
