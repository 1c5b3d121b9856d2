// Types of the page library of the Velmora desktop shell (velmora.js beside this file).

// ---------------------------------------------------------------------------------------------------------------
// Core

/** A command that the shell answered with an error; `message` is the shell's text, word for word. */
export declare class VelmoraError extends Error {
    constructor(message: string, command: string | undefined);
    readonly name: 'VelmoraError';
    /** The full command name, "plugin:<group>|<command>". */
    readonly command: string | undefined;
}

/** True when the page runs inside the shell. */
export declare function isVelmora(): boolean;

/** Arguments of a command: the members of one JSON object. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array | number[];

export interface InvokeOptions {
    headers?: Record<string, string> | Headers | [string, string][];
}

/** Calls a command by its full name. Rejects with a `VelmoraError` holding the shell's text when it fails. */
export declare function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;

/** Registers a page callback and returns its id; `once` removes it after its first call. */
export declare function transformCallback<T = unknown>(callback?: (value: T) => void, once?: boolean): number;

/**
 * A stream of messages from the shell to the page, handed to a command as an argument. Messages reach `onmessage`
 * in the order the shell sent them; after the last one the channel removes its callback.
 */
export declare class Channel<T = unknown> {
    constructor(onmessage?: (message: T) => void);
    readonly id: number;
    onmessage: (message: T) => void;
    /** "__CHANNEL__:<id>", the form in which the channel travels. */
    toJSON(): string;
}

/** A native object of the shell that the page holds by its resource id. */
export declare class Resource {
    constructor(rid: number);
    readonly rid: number;
    /** Gives the page's handle up. Rejects when the id is no longer valid. */
    close(): Promise<void>;
}

// ---------------------------------------------------------------------------------------------------------------
// Positions, sizes and monitors

export declare class PhysicalPosition {
    constructor(x: number, y: number);
    readonly type: 'Physical';
    x: number;
    y: number;
    toLogical(scaleFactor: number): LogicalPosition;
}

export declare class LogicalPosition {
    constructor(x: number, y: number);
    readonly type: 'Logical';
    x: number;
    y: number;
    toPhysical(scaleFactor: number): PhysicalPosition;
}

export declare class PhysicalSize {
    constructor(width: number, height: number);
    readonly type: 'Physical';
    width: number;
    height: number;
    toLogical(scaleFactor: number): LogicalSize;
}

export declare class LogicalSize {
    constructor(width: number, height: number);
    readonly type: 'Logical';
    width: number;
    height: number;
    toPhysical(scaleFactor: number): PhysicalSize;
}

export interface Monitor {
    /** "Monitor #" and a number, or null when the system names none. */
    name: string | null;
    size: PhysicalSize;
    position: PhysicalPosition;
    /** The part of the monitor that windows may use. */
    workArea: { position: PhysicalPosition; size: PhysicalSize };
    scaleFactor: number;
}

// ---------------------------------------------------------------------------------------------------------------
// Events

/** Which listeners an event is for, or which events a listener hears. */
export type EventTarget =
    | { kind: 'Any' }
    | { kind: 'AnyLabel'; label: string }
    | { kind: 'App' }
    | { kind: 'Window'; label: string }
    | { kind: 'Webview'; label: string }
    | { kind: 'WebviewWindow'; label: string };

export interface Event<T> {
    /** The event's name. */
    event: string;
    /** The id of the listener that hears it. */
    id: number;
    payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;

/** Stops listening: removes the shell's entry and the page's callback. */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
    /** A label (whatever bears it: window or web view) or a target; by default every event of the name. */
    target?: string | EventTarget;
}

/** The names of the events that the shell emits itself. */
export declare const VelmoraEvent: {
    readonly WINDOW_RESIZED: 'velmora://resize';
    readonly WINDOW_MOVED: 'velmora://move';
    readonly WINDOW_FOCUS: 'velmora://focus';
    readonly WINDOW_BLUR: 'velmora://blur';
    readonly WINDOW_SCALE_FACTOR_CHANGED: 'velmora://scale-change';
    readonly WINDOW_THEME_CHANGED: 'velmora://theme-changed';
    readonly WINDOW_CLOSE_REQUESTED: 'velmora://close-requested';
    readonly WINDOW_DESTROYED: 'velmora://destroyed';
    readonly WINDOW_CREATED: 'velmora://window-created';
    readonly WEBVIEW_CREATED: 'velmora://webview-created';
    readonly DRAG_ENTER: 'velmora://drag-enter';
    readonly DRAG_OVER: 'velmora://drag-over';
    readonly DRAG_DROP: 'velmora://drag-drop';
    readonly DRAG_LEAVE: 'velmora://drag-leave';
};
export type VelmoraEvent = (typeof VelmoraEvent)[keyof typeof VelmoraEvent];

/** The payloads of the shell's own events, by name. */
export interface VelmoraEventPayloads {
    'velmora://resize': { width: number; height: number };
    'velmora://move': { x: number; y: number };
    'velmora://focus': null;
    'velmora://blur': null;
    'velmora://scale-change': { scaleFactor: number; size: { width: number; height: number } };
    'velmora://theme-changed': Theme;
    'velmora://close-requested': null;
    'velmora://destroyed': null;
    'velmora://window-created': { label: string };
    'velmora://webview-created': { label: string };
    'velmora://drag-enter': { paths: string[]; position: { x: number; y: number } };
    'velmora://drag-over': { position: { x: number; y: number } };
    'velmora://drag-drop': { paths: string[]; position: { x: number; y: number } };
    'velmora://drag-leave': null;
}

/** Event names: only letters, digits, "-", "/", ":" and "_". */
export declare function listen<K extends keyof VelmoraEventPayloads>(
    event: K,
    handler: EventCallback<VelmoraEventPayloads[K]>,
    options?: ListenOptions
): Promise<UnlistenFn>;
export declare function listen<T = unknown>(
    event: string,
    handler: EventCallback<T>,
    options?: ListenOptions
): Promise<UnlistenFn>;

export declare function once<K extends keyof VelmoraEventPayloads>(
    event: K,
    handler: EventCallback<VelmoraEventPayloads[K]>,
    options?: ListenOptions
): Promise<UnlistenFn>;
export declare function once<T = unknown>(
    event: string,
    handler: EventCallback<T>,
    options?: ListenOptions
): Promise<UnlistenFn>;

export declare function emit(event: string, payload?: unknown): Promise<void>;
export declare function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;

// ---------------------------------------------------------------------------------------------------------------
// App

export declare const BundleType: {
    readonly Deb: 'deb';
    readonly Rpm: 'rpm';
    readonly AppImage: 'appimage';
    readonly Msi: 'msi';
    readonly Nsis: 'nsis';
    readonly App: 'app';
};
export type BundleType = (typeof BundleType)[keyof typeof BundleType];

export declare function getName(): Promise<string>;
export declare function getVersion(): Promise<string>;
export declare function getIdentifier(): Promise<string>;
export declare function getFrameworkVersion(): Promise<string>;
export declare function getBundleType(): Promise<BundleType>;

export declare const app: {
    readonly getName: typeof getName;
    readonly getVersion: typeof getVersion;
    readonly getIdentifier: typeof getIdentifier;
    readonly getFrameworkVersion: typeof getFrameworkVersion;
    readonly getBundleType: typeof getBundleType;
};

// ---------------------------------------------------------------------------------------------------------------
// Windows

export type Theme = 'light' | 'dark';

export declare const ResizeDirection: {
    readonly East: 'East';
    readonly North: 'North';
    readonly NorthEast: 'NorthEast';
    readonly NorthWest: 'NorthWest';
    readonly South: 'South';
    readonly SouthEast: 'SouthEast';
    readonly SouthWest: 'SouthWest';
    readonly West: 'West';
};
export type ResizeDirection = (typeof ResizeDirection)[keyof typeof ResizeDirection];

export interface ScaleChanged {
    scaleFactor: number;
    size: PhysicalSize;
}

export type DragDropEvent =
    | { type: 'enter'; paths: string[]; position: PhysicalPosition }
    | { type: 'over'; position: PhysicalPosition }
    | { type: 'drop'; paths: string[]; position: PhysicalPosition }
    | { type: 'leave' };

export interface CloseRequestedEvent extends Event<null> {
    /** Keeps the window open. */
    preventDefault(): void;
    isPreventDefault(): boolean;
}

/** A window of the shell, by its label. */
export declare class Window {
    constructor(label: string);
    readonly label: string;

    static getCurrent(): Window;
    static getAll(): Promise<Window[]>;
    static getByLabel(label: string): Promise<Window | null>;

    scaleFactor(): Promise<number>;
    innerPosition(): Promise<PhysicalPosition>;
    outerPosition(): Promise<PhysicalPosition>;
    innerSize(): Promise<PhysicalSize>;
    outerSize(): Promise<PhysicalSize>;
    isAlwaysOnTop(): Promise<boolean>;
    isClosable(): Promise<boolean>;
    isDecorated(): Promise<boolean>;
    isEnabled(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    isFullscreen(): Promise<boolean>;
    isMaximizable(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
    isMinimizable(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isResizable(): Promise<boolean>;
    isVisible(): Promise<boolean>;
    theme(): Promise<Theme>;
    title(): Promise<string>;
    currentMonitor(): Promise<Monitor | null>;
    primaryMonitor(): Promise<Monitor | null>;
    availableMonitors(): Promise<Monitor[]>;
    monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
    /** The mouse position; its coordinates may have fractions. */
    cursorPosition(): Promise<PhysicalPosition>;

    close(): Promise<void>;
    minimize(): Promise<void>;
    maximize(): Promise<void>;
    unmaximize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    setFocus(): Promise<void>;
    startDragging(): Promise<void>;
    startResizeDragging(direction: ResizeDirection): Promise<void>;

    listen<K extends keyof VelmoraEventPayloads>(
        event: K,
        handler: EventCallback<VelmoraEventPayloads[K]>
    ): Promise<UnlistenFn>;
    listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    once<K extends keyof VelmoraEventPayloads>(
        event: K,
        handler: EventCallback<VelmoraEventPayloads[K]>
    ): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;

    onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
    onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn>;
    onScaleChanged(handler: EventCallback<ScaleChanged>): Promise<UnlistenFn>;
    onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn>;
    onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn>;
    onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn>;
    /** While this listener exists, the window closes only when the handler does not call `preventDefault()`. */
    onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
}

export declare function getCurrentWindow(): Window;
export declare function getAllWindows(): Promise<Window[]>;
export declare function cursorPosition(): Promise<PhysicalPosition>;
export declare function currentMonitor(): Promise<Monitor | null>;
export declare function primaryMonitor(): Promise<Monitor | null>;
export declare function availableMonitors(): Promise<Monitor[]>;
export declare function monitorFromPoint(x: number, y: number): Promise<Monitor | null>;

// ---------------------------------------------------------------------------------------------------------------
// Web views

export declare class Webview {
    constructor(window: Window, label: string);
    readonly window: Window;
    readonly label: string;

    static getCurrent(): Webview;
    static getAll(): Promise<Webview[]>;
    static getByLabel(label: string): Promise<Webview | null>;

    /** The top-left corner inside the window's content area. */
    position(): Promise<PhysicalPosition>;
    size(): Promise<PhysicalSize>;

    listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;
}

export declare function getCurrentWebview(): Webview;
export declare function getAllWebviews(): Promise<Webview[]>;

// ---------------------------------------------------------------------------------------------------------------
// Paths

export declare enum BaseDirectory {
    Audio = 1,
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Document = 6,
    Download = 7,
    Picture = 8,
    Public = 9,
    Video = 10,
    Resource = 11,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Executable = 19,
    Font = 20,
    Home = 21,
    Runtime = 22,
    Template = 23,
}

export declare function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string>;
export declare function audioDir(): Promise<string>;
export declare function cacheDir(): Promise<string>;
export declare function configDir(): Promise<string>;
export declare function dataDir(): Promise<string>;
export declare function localDataDir(): Promise<string>;
export declare function documentDir(): Promise<string>;
export declare function downloadDir(): Promise<string>;
export declare function pictureDir(): Promise<string>;
export declare function publicDir(): Promise<string>;
export declare function videoDir(): Promise<string>;
export declare function resourceDir(): Promise<string>;
export declare function tempDir(): Promise<string>;
export declare function appConfigDir(): Promise<string>;
export declare function appDataDir(): Promise<string>;
export declare function appLocalDataDir(): Promise<string>;
export declare function appCacheDir(): Promise<string>;
export declare function appLogDir(): Promise<string>;
export declare function desktopDir(): Promise<string>;
export declare function executableDir(): Promise<string>;
export declare function fontDir(): Promise<string>;
export declare function homeDir(): Promise<string>;
export declare function runtimeDir(): Promise<string>;
export declare function templateDir(): Promise<string>;
export declare function resolveResource(path: string): Promise<string>;
export declare function sep(): string;
export declare function delimiter(): string;
export declare function resolve(...paths: string[]): Promise<string>;
export declare function normalize(path: string): Promise<string>;
export declare function join(...paths: string[]): Promise<string>;
export declare function dirname(path: string): Promise<string>;
export declare function extname(path: string): Promise<string>;
export declare function basename(path: string, ext?: string): Promise<string>;
export declare function isAbsolute(path: string): Promise<boolean>;

export declare const path: {
    readonly BaseDirectory: typeof BaseDirectory;
    readonly resolveDirectory: typeof resolveDirectory;
    readonly audioDir: typeof audioDir;
    readonly cacheDir: typeof cacheDir;
    readonly configDir: typeof configDir;
    readonly dataDir: typeof dataDir;
    readonly localDataDir: typeof localDataDir;
    readonly documentDir: typeof documentDir;
    readonly downloadDir: typeof downloadDir;
    readonly pictureDir: typeof pictureDir;
    readonly publicDir: typeof publicDir;
    readonly videoDir: typeof videoDir;
    readonly resourceDir: typeof resourceDir;
    readonly tempDir: typeof tempDir;
    readonly appConfigDir: typeof appConfigDir;
    readonly appDataDir: typeof appDataDir;
    readonly appLocalDataDir: typeof appLocalDataDir;
    readonly appCacheDir: typeof appCacheDir;
    readonly appLogDir: typeof appLogDir;
    readonly desktopDir: typeof desktopDir;
    readonly executableDir: typeof executableDir;
    readonly fontDir: typeof fontDir;
    readonly homeDir: typeof homeDir;
    readonly runtimeDir: typeof runtimeDir;
    readonly templateDir: typeof templateDir;
    readonly resolveResource: typeof resolveResource;
    readonly sep: typeof sep;
    readonly delimiter: typeof delimiter;
    readonly resolve: typeof resolve;
    readonly normalize: typeof normalize;
    readonly join: typeof join;
    readonly dirname: typeof dirname;
    readonly extname: typeof extname;
    readonly basename: typeof basename;
    readonly isAbsolute: typeof isAbsolute;
};

// ---------------------------------------------------------------------------------------------------------------
// Images

/** Raw RGBA pixels held by the shell; where an image is expected, an `Image` goes as its resource id. */
export declare class Image extends Resource {
    static new(rgba: number[] | Uint8Array | ArrayBuffer, width: number, height: number): Promise<Image>;
    /** Always rejects: this shell decodes no image formats. */
    static fromBytes(bytes: number[] | Uint8Array | ArrayBuffer): Promise<Image>;
    /** Always rejects: this shell decodes no image formats. */
    static fromPath(path: string): Promise<Image>;
    rgba(): Promise<Uint8Array>;
    size(): Promise<{ width: number; height: number }>;
}

/** Inline RGBA pixels, wherever an image is expected. */
export interface RgbaImage {
    rgba: number[];
    width: number;
    height: number;
}

export type ImageArg = Image | RgbaImage;

// ---------------------------------------------------------------------------------------------------------------
// Menus

export type MenuKind = 'Menu' | 'MenuItem' | 'Predefined' | 'Submenu' | 'Check' | 'Icon';

export type NativeIconName =
    | 'Add' | 'Advanced' | 'Bluetooth' | 'Bookmarks' | 'Caution' | 'ColorPanel' | 'ColumnView' | 'Computer'
    | 'EnterFullScreen' | 'Everyone' | 'ExitFullScreen' | 'FlowView' | 'Folder' | 'FolderBurnable' | 'FolderSmart'
    | 'FollowLinkFreestanding' | 'FontPanel' | 'GoLeft' | 'GoRight' | 'Home' | 'IChatTheater' | 'IconView' | 'Info'
    | 'InvalidDataFreestanding' | 'LeftFacingTriangle' | 'ListView' | 'LockLocked' | 'LockUnlocked'
    | 'MenuMixedState' | 'MenuOnState' | 'MobileMe' | 'MultipleDocuments' | 'Network' | 'Path'
    | 'PreferencesGeneral' | 'QuickLook' | 'RefreshFreestanding' | 'Refresh' | 'Remove' | 'RevealFreestanding'
    | 'RightFacingTriangle' | 'Share' | 'Slideshow' | 'SmartBadge' | 'StatusAvailable' | 'StatusNone'
    | 'StatusPartiallyAvailable' | 'StatusUnavailable' | 'StopProgressFreestanding' | 'StopProgress'
    | 'TrashEmpty' | 'TrashFull' | 'User' | 'UserAccounts' | 'UserGroup' | 'UserGuest';

/** The standard icons a menu item can show by name. */
export declare const NativeIcon: { readonly [N in NativeIconName]: N };
export type NativeIcon = NativeIconName;

/** A standard icon by name, or an image. */
export type MenuIcon = NativeIcon | ImageArg;

export interface AboutMetadata {
    name?: string;
    version?: string;
    shortVersion?: string;
    authors?: string[];
    comments?: string;
    copyright?: string;
    license?: string;
    website?: string;
    websiteLabel?: string;
    credits?: string;
    icon?: ImageArg;
}

export type PredefinedMenuItemKind =
    | 'Separator'
    | 'Copy'
    | 'Cut'
    | 'Paste'
    | 'SelectAll'
    | 'Undo'
    | 'Redo'
    | 'Minimize'
    | 'Maximize'
    | 'Fullscreen'
    | 'Hide'
    | 'HideOthers'
    | 'ShowAll'
    | 'CloseWindow'
    | 'Quit'
    | 'Services'
    | { About: AboutMetadata | null };

/** Called with the item's id when the user picks it. */
export type MenuAction = (id: string) => void;

export interface MenuItemOptions {
    id?: string;
    /** "&&" shows one "&"; a single "&" is dropped. */
    text: string;
    enabled?: boolean;
    /** A shortcut such as "CmdOrCtrl+Shift+S". */
    accelerator?: string;
    action?: MenuAction;
}

export interface CheckMenuItemOptions extends MenuItemOptions {
    checked?: boolean;
}

export interface IconMenuItemOptions extends MenuItemOptions {
    icon?: MenuIcon;
}

export interface PredefinedMenuItemOptions {
    item: PredefinedMenuItemKind;
    /** Replaces the standard text; a separator takes none. */
    text?: string;
}

export interface SubmenuOptions {
    id?: string;
    text: string;
    enabled?: boolean;
    icon?: MenuIcon;
    items?: MenuItemDescriptor[];
}

export interface MenuOptions {
    id?: string;
    items?: MenuItemDescriptor[];
}

/** A child of a menu: an object the page already holds, or the options of a new one. */
export type MenuItemDescriptor =
    | MenuItemBase
    | PredefinedMenuItemOptions
    | (CheckMenuItemOptions & { checked: boolean })
    | (IconMenuItemOptions & { icon: MenuIcon })
    | (SubmenuOptions & { items: MenuItemDescriptor[] })
    | MenuItemOptions;

/** What every menu object shares. */
export declare class MenuItemBase extends Resource {
    protected constructor(rid: number, id: string, kind: MenuKind);
    /** The item's id, which its click reports. */
    readonly id: string;
    readonly kind: MenuKind;
}

export declare class MenuItem extends MenuItemBase {
    protected constructor(rid: number, id: string);
    readonly kind: 'MenuItem';
    static new(options: MenuItemOptions): Promise<MenuItem>;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    setAccelerator(accelerator: string | null): Promise<void>;
}

export declare class CheckMenuItem extends MenuItemBase {
    protected constructor(rid: number, id: string);
    readonly kind: 'Check';
    static new(options: CheckMenuItemOptions): Promise<CheckMenuItem>;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    setAccelerator(accelerator: string | null): Promise<void>;
    isChecked(): Promise<boolean>;
    setChecked(checked: boolean): Promise<void>;
}

export declare class IconMenuItem extends MenuItemBase {
    protected constructor(rid: number, id: string);
    readonly kind: 'Icon';
    static new(options: IconMenuItemOptions): Promise<IconMenuItem>;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    setAccelerator(accelerator: string | null): Promise<void>;
    setIcon(icon: MenuIcon | null): Promise<void>;
}

export declare class PredefinedMenuItem extends MenuItemBase {
    protected constructor(rid: number, id: string);
    readonly kind: 'Predefined';
    static new(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem>;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
}

export type MenuChild = MenuItem | CheckMenuItem | IconMenuItem | PredefinedMenuItem | Submenu;

/** The children of a menu or submenu. */
export interface MenuContainer {
    append(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    prepend(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    insert(items: MenuItemDescriptor | MenuItemDescriptor[], position: number): Promise<void>;
    remove(item: MenuItemBase): Promise<void>;
    removeAt(position: number): Promise<MenuChild | null>;
    items(): Promise<MenuChild[]>;
    get(id: string): Promise<MenuChild | null>;
    /** Shows the menu over a window's content area, at `at` or at the pointer; resolves once it has closed. */
    popup(at?: PhysicalPosition | LogicalPosition | null, window?: Window | string | null): Promise<void>;
}

export declare class Submenu extends MenuItemBase implements MenuContainer {
    protected constructor(rid: number, id: string);
    readonly kind: 'Submenu';
    static new(options: SubmenuOptions): Promise<Submenu>;
    append(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    prepend(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    insert(items: MenuItemDescriptor | MenuItemDescriptor[], position: number): Promise<void>;
    remove(item: MenuItemBase): Promise<void>;
    removeAt(position: number): Promise<MenuChild | null>;
    items(): Promise<MenuChild[]>;
    get(id: string): Promise<MenuChild | null>;
    popup(at?: PhysicalPosition | LogicalPosition | null, window?: Window | string | null): Promise<void>;
    text(): Promise<string>;
    setText(text: string): Promise<void>;
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
    setIcon(icon: MenuIcon | null): Promise<void>;
    setAsWindowsMenuForNSApp(): Promise<void>;
    setAsHelpMenuForNSApp(): Promise<void>;
}

export declare class Menu extends MenuItemBase implements MenuContainer {
    protected constructor(rid: number, id: string);
    readonly kind: 'Menu';
    static new(options?: MenuOptions): Promise<Menu>;
    /** A new menu laid out like the shell's own application menu; not installed. */
    static default(): Promise<Menu>;
    append(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    prepend(items: MenuItemDescriptor | MenuItemDescriptor[]): Promise<void>;
    insert(items: MenuItemDescriptor | MenuItemDescriptor[], position: number): Promise<void>;
    remove(item: MenuItemBase): Promise<void>;
    removeAt(position: number): Promise<MenuChild | null>;
    items(): Promise<MenuChild[]>;
    get(id: string): Promise<MenuChild | null>;
    popup(at?: PhysicalPosition | LogicalPosition | null, window?: Window | string | null): Promise<void>;
    /** Resolves with the application menu it replaces, or null. */
    setAsAppMenu(): Promise<Menu | null>;
    /** Resolves with the window's previous menu, or null. */
    setAsWindowMenu(window?: Window | string | null): Promise<Menu | null>;
}
