// Mistakes the declarations must refuse: each line below carries @ts-expect-error, so `tsc --noEmit` fails when a
// declaration grows loose enough to accept it.
import { BaseDirectory, getCurrentWindow, Image, listen, MenuItem, path, resolveDirectory } from '../velmora.js';

export async function misuse(): Promise<void> {
    const w = getCurrentWindow();
    // @ts-expect-error sizes are objects, not numbers
    const width: number = await w.innerSize();
    // @ts-expect-error only the eight directions
    await w.startResizeDragging('Up');
    // @ts-expect-error a base directory is one of the enum's numbers
    await resolveDirectory('AppConfig');
    // @ts-expect-error the path of resolveDirectory is text
    await resolveDirectory(BaseDirectory.Home, 3);
    // @ts-expect-error isAbsolute answers a boolean
    const absolute: string = await path.isAbsolute('/a');
    // @ts-expect-error an item needs its text
    await MenuItem.new({ id: 'x' });
    // @ts-expect-error items are made by their static `new`, not by the constructor
    new MenuItem(1, 'x');
    // @ts-expect-error the pixels of an image are bytes
    const pixels: number = await (await Image.new([], 0, 0)).rgba();
    // @ts-expect-error the resize payload has no x
    await listen('velmora://resize', (e) => e.payload.x);
    // @ts-expect-error an event target needs a label for a window
    await listen('a', () => {}, { target: { kind: 'Window' } });
    void [width, absolute, pixels];
}
