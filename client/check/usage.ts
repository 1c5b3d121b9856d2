// How a page uses the library, written against its declarations: `tsc --noEmit` fails when a declaration loses or
// changes what this code relies on. Never run; only compiled.
import {
    app,
    BaseDirectory,
    Channel,
    CheckMenuItem,
    emit,
    emitTo,
    getAllWebviews,
    getCurrentWebview,
    getCurrentWindow,
    IconMenuItem,
    Image,
    invoke,
    join,
    listen,
    LogicalPosition,
    Menu,
    MenuItem,
    NativeIcon,
    once,
    path,
    PhysicalPosition,
    PhysicalSize,
    PredefinedMenuItem,
    resolveDirectory,
    ResizeDirection,
    Submenu,
    VelmoraError,
    VelmoraEvent,
    Window,
} from '../velmora.js';
import type { Event, Monitor, Theme, UnlistenFn } from '../velmora.js';

export async function windowAndWebview(): Promise<void> {
    const current: Window = getCurrentWindow();
    await current.minimize();
    await current.toggleMaximize();
    await current.startResizeDragging(ResizeDirection.SouthEast);
    const inner: PhysicalSize = await current.innerSize();
    const width: number = inner.width + inner.toLogical(2).height;
    const corner: PhysicalPosition = await current.outerPosition();
    const visible: boolean = await current.isVisible();
    const theme: Theme = await current.theme();
    const title: string = await current.title();
    const scale: number = await current.scaleFactor();
    const monitor: Monitor | null = await current.currentMonitor();
    const area: number = monitor ? monitor.workArea.size.width * monitor.scaleFactor : 0;
    const all: Window[] = await Window.getAll();

    const webview = getCurrentWebview();
    const label: string = webview.window.label + webview.label;
    const bounds: [PhysicalPosition, PhysicalSize] = [await webview.position(), await webview.size()];
    const webviews = await getAllWebviews();
    void [width, corner, visible, theme, title, scale, area, all, label, bounds, webviews];
}

export async function appAndPaths(): Promise<string> {
    const version: string = await app.getVersion();
    const kind: 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis' | 'app' = await app.getBundleType();
    const config: string = await path.appConfigDir();
    const logs: string = await resolveDirectory(BaseDirectory.AppLog, 'today.log');
    const absolute: boolean = await path.isAbsolute(logs);
    const joined: string = await join(config, 'settings.json');
    const separator: string = path.sep();
    void [kind, absolute, separator];
    return version + joined;
}

export async function events(): Promise<UnlistenFn> {
    const stop: UnlistenFn = await listen<{ count: number }>('counter/changed', (e: Event<{ count: number }>) => {
        const count: number = e.payload.count;
        const id: number = e.id;
        void [count, id, e.event];
    });
    await stop();
    // The shell's own events carry typed payloads.
    await listen(VelmoraEvent.WINDOW_RESIZED, (e) => {
        const area: number = e.payload.width * e.payload.height;
        void area;
    });
    await once('ready', () => {}, { target: 'main' });
    await emit('counter/changed', { count: 1 });
    await emitTo({ kind: 'Window', label: 'main' }, 'counter/changed', { count: 2 });
    await emitTo('main', 'plain');
    const off = await getCurrentWindow().onResized(({ payload }) => {
        const size: PhysicalSize = payload;
        void size;
    });
    await getCurrentWindow().onCloseRequested(async (event) => {
        if (!(await getCurrentWindow().isFocused())) event.preventDefault();
    });
    return off;
}

export async function imagesAndMenus(): Promise<void> {
    const image = await Image.new(new Uint8Array(16), 2, 2);
    const pixels: Uint8Array = await image.rgba();
    const { width, height } = await image.size();
    void [pixels, width + height];

    const save = await MenuItem.new({ id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S', action: (id) => id });
    const wrap = await CheckMenuItem.new({ text: 'Wrap lines', checked: true });
    const star = await IconMenuItem.new({ text: 'Star', icon: NativeIcon.Add });
    const picture = await IconMenuItem.new({ text: 'Picture', icon: image });
    const copy = await PredefinedMenuItem.new({ item: 'Copy' });
    const about = await PredefinedMenuItem.new({ item: { About: { name: 'Velmora', icon: image } } });
    const file = await Submenu.new({
        text: 'File',
        items: [save, { text: 'Close', action: () => {} }, { item: 'Separator' }, { text: 'Recent', items: [] }],
    });
    const menu = await Menu.new({ items: [file, wrap, star, picture, copy, about] });
    await save.setText('Save all');
    await save.setEnabled(false);
    await save.setAccelerator(null);
    await wrap.setChecked(!(await wrap.isChecked()));
    await star.setIcon(null);
    await file.append({ text: 'Quit', accelerator: 'CmdOrCtrl+Q' });
    const children = await file.items();
    for (const child of children) {
        if (child instanceof MenuItem) await child.setText(child.id);
    }
    await menu.popup(new LogicalPosition(10, 20));
    await menu.popup(new PhysicalPosition(10, 20), getCurrentWindow());
    const previous: Menu | null = await menu.setAsAppMenu();
    await previous?.close();
    await image.close();
}

export async function channelsAndErrors(): Promise<void> {
    const channel = new Channel<string>();
    channel.onmessage = (message: string) => void message.length;
    await invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'x' }, handler: channel });
    try {
        await invoke<string>('plugin:window|set_title', { title: 'x' });
    } catch (failure) {
        if (failure instanceof VelmoraError) {
            const text: string = failure.message;
            const command: string | undefined = failure.command;
            void [text, command];
        }
    }
}
