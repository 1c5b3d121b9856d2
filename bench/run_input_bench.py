#!/usr/bin/env python3
"""Processor time after one input event in the real shell against the floor program, under Xvfb.

For a page that listens for the window's built-in events (the floor's page listens for the engine's resize, focus
and blur events with the same handler), prints the user and system time of the whole process tree (the program
and the engine's processes) over a window of seconds: with no input, after one pointer move over the page, and
after one key press. Goal: the shell's tree within 0.1 s of the floor's over 10 s after each input, and at the
floor's figure with no input.

Two layouts: "fits" (the document fits the window) and "scrolls" (the document is taller than the window, so the
engine shows its overlay scroll bar on a pointer move and fades it out over the next seconds).

    python3 bench/run_input_bench.py [--rounds 1] [--seconds 10] [--layouts fits,scrolls]

Environment: VELMORA_SHELL (default build/dev/velmora), VELMORA_FLOOR (default build/dev/bench/velmora_bridge_floor).
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))

from harness import PAGE_HOST, PORT, shell_process, wait_until, xvfb  # noqa: E402
from bench_support import start_page_server  # noqa: E402
from run_bridge_bench import tree_cpu_seconds  # noqa: E402

PAGE_URL = f'http://{PAGE_HOST}:{PORT}/app'
# After the pointer is parked over the page: long enough for the engine's scroll bar to fade out again.
SETTLE = 8.0
PHASES = ('idle', 'pointer', 'key')


def xdotool(display, *args):
    return subprocess.run(['xdotool', *args], env={**os.environ, 'DISPLAY': display}, check=True,
                          capture_output=True, text=True).stdout


def tree_seconds(pid):
    return sum(tree_cpu_seconds(pid).values())


def run_once(display, server, target, binary, layout, seconds):
    server.page = (HERE / 'input_bench.html').read_text().replace('__BENCH_CONFIG__', json.dumps({'layout': layout}))
    server.drain()
    process = shell_process(binary, display, args=[PAGE_URL] if target == 'floor' else [])
    process.start()
    try:
        ready = server.wait_report('ready', timeout=60)
        pid = process.process.pid
        window = wait_until(lambda: xdotool(display, 'search', '--onlyvisible', '--pid', str(pid)).split(),
                            timeout=20, what='the program window')[0]
        # The pointer rests over the page before the idle window; the moves below stay inside it.
        xdotool(display, 'mousemove', '--window', window, '200', '200')
        time.sleep(SETTLE)
        figures = {}
        for phase in PHASES:
            if phase == 'pointer':
                xdotool(display, 'mousemove', '--window', window, '400', '300')
            elif phase == 'key':
                xdotool(display, 'key', 'a')
            before = tree_seconds(pid)
            time.sleep(seconds)
            figures[phase] = tree_seconds(pid) - before
    finally:
        process.kill()
    figures['scrollable'] = ready['scrollable']
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=1)
    parser.add_argument('--seconds', type=float, default=10.0, help='the window measured after each input')
    parser.add_argument('--layouts', default='fits,scrolls')
    args = parser.parse_args()

    shell = os.environ.get('VELMORA_SHELL') or str(ROOT / 'build/dev/velmora')
    floor = os.environ.get('VELMORA_FLOOR') or str(ROOT / 'build/dev/bench/velmora_bridge_floor')
    for binary in (shell, floor):
        if not os.access(binary, os.X_OK):
            sys.exit(f'{binary} is missing: cmake --build --preset dev --target velmora velmora_bridge_floor')
    layouts = args.layouts.split(',')
    server = start_page_server()
    display = xvfb()
    results = {(t, l): [] for t in ('shell', 'floor') for l in layouts}
    try:
        display.start()
        for number in range(args.rounds):
            for layout in layouts:
                for target, binary in (('floor', floor), ('shell', shell)):
                    results[target, layout].append(run_once(display.display, server, target, binary, layout,
                                                            args.seconds))
            print(f'round {number + 1} of {args.rounds} done', file=sys.stderr)
    finally:
        server.stop()
        display.stop()

    print(f'Processor time of the process tree over {args.seconds:g} s (medians over {args.rounds} rounds; goal: '
          'shell within 0.1 s of the floor)')
    print()
    header = f'{"layout":<9} {"window":<22} {"shell (s)":>10} {"floor (s)":>10} {"shell - floor":>14}'
    print(header)
    print('-' * len(header))
    labels = {'idle': 'no input', 'pointer': 'after a pointer move', 'key': 'after a key press'}
    for layout in layouts:
        for phase in PHASES:
            shell_s = statistics.median(r[phase] for r in results['shell', layout])
            floor_s = statistics.median(r[phase] for r in results['floor', layout])
            print(f'{layout:<9} {labels[phase]:<22} {shell_s:>10.2f} {floor_s:>10.2f} {shell_s - floor_s:>+14.2f}')
        scrollable = {t: results[t, layout][0]['scrollable'] for t in ('shell', 'floor')}
        if scrollable['shell'] != scrollable['floor'] or scrollable['shell'] != (layout == 'scrolls'):
            print(f'  warning: the document scrolls in {scrollable}, not as the layout says')


if __name__ == '__main__':
    main()
