#!/usr/bin/env python3
"""Event delivery in the real shell under Xvfb, with the bridge round trip of the same run beside it.

Prints, as medians over the rounds: the bridge round trip (plugin:app|version), the time from a page's emit to its
own listener's call, the emissions per second for a run of emits to one listener and to 100 listeners of one name
(each emission to the 100 is one delivery script that calls all of them), and for a burst of emits sent at once:
twice to a name nobody listens to (the cost of the emits alone), then twice to a name the page listens to, counted
until every emit is answered and every delivery has reached the listener. With `--road message` the page blocks the
ipc scheme and its calls take the message road.

    python3 bench/run_event_bench.py [--rounds 3] [--emits 10000] [--burst 8000] [--road main]

Environment: VELMORA_SHELL (default build/dev/velmora).
"""
import argparse
import json
import os
import pathlib
import statistics
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))

from harness import BLOCK_SCHEME, shell_process, xvfb  # noqa: E402
from bench_support import start_page_server  # noqa: E402


def run_once(display, server, binary, config, road):
    server.page = (HERE / 'event_bench.html').read_text().replace('__BENCH_CONFIG__', json.dumps(config))
    server.extra_headers = {'Content-Security-Policy': BLOCK_SCHEME} if road == 'message' else {}
    server.drain()
    process = shell_process(binary, display)
    process.start()
    try:
        result = server.wait_report('result', timeout=900)
    finally:
        process.kill()
    if 'error' in result:
        raise RuntimeError(result['error'])
    if result['warnings'] != (1 if road == 'message' else 0):
        raise RuntimeError(f'the page did not take the {road} road ({result["warnings"]} warnings)')
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--sequential', type=int, default=2000, help='sequential round trips and emits per run')
    parser.add_argument('--batch', type=int, default=50, help='sequential calls timed together as one sample')
    parser.add_argument('--emits', type=int, default=10000, help='emits per throughput run')
    parser.add_argument('--listeners', type=int, default=100, help='listeners of one name in the second run')
    parser.add_argument('--width', type=int, default=64, help='emits in flight')
    parser.add_argument('--burst', type=int, default=8000, help='emits sent at once in the burst runs (0: none)')
    parser.add_argument('--road', choices=('main', 'message'), default='main',
                        help='the ipc scheme, or the message road (a page whose content security policy blocks it)')
    args = parser.parse_args()

    binary = os.environ.get('VELMORA_SHELL') or str(ROOT / 'build/dev/velmora')
    if not os.access(binary, os.X_OK):
        sys.exit(f'{binary} is missing: cmake --build --preset dev --target velmora')
    config = {'warmup': 200, 'sequential': args.sequential, 'batch': args.batch, 'emits': args.emits,
              'listeners': args.listeners, 'width': args.width, 'burst': args.burst}
    server = start_page_server()
    display = xvfb()
    results = []
    try:
        display.start()
        for number in range(args.rounds):
            results.append(run_once(display.display, server, binary, config, args.road))
            print(f'round {number + 1} of {args.rounds} done', file=sys.stderr)
    finally:
        server.stop()
        display.stop()

    def fig(key, scale=1.0):
        values = [r[key] * scale for r in results]
        return statistics.median(values), min(values), max(values)

    print(f'Event delivery in the shell ({args.rounds} rounds; {args.sequential} sequential calls timed in batches of '
          f'{args.batch}; {args.emits} emits with {args.width} in flight; bursts of {args.burst} emits at once; '
          f'{args.road} road)')
    print()
    header = f'{"figure":<52} {"median":>10} {"rounds":>20}'
    print(header)
    print('-' * len(header))
    rows = [('bridge round trip, plugin:app|version (us)', 'roundTrip', 1000),
            ('emit -> own listener called (us)', 'emitToListener', 1000),
            ('emits/s, one listener', 'oneListener', 1),
            (f'emits/s, {args.listeners} listeners of one name', 'manyListeners', 1)]
    if args.burst:
        rows += [(f'emits/s, {args.burst} at once, no listener', 'burstUnheard', 1),
                 (f'emits/s, {args.burst} at once, no listener, again', 'burstUnheardAgain', 1),
                 (f'emits/s, {args.burst} at once, one listener', 'burstHeard', 1),
                 (f'emits/s, {args.burst} at once, one listener, again', 'burstHeardAgain', 1)]
    for label, key, scale in rows:
        middle, low, high = fig(key, scale)
        print(f'{label:<52} {middle:>10.1f} {f"{low:.1f}-{high:.1f}":>20}')
    middle = fig('manyListeners')[0] * args.listeners
    print(f'{f"listener calls/s, {args.listeners} listeners of one name":<52} {middle:>10.1f}')
    print()
    print('An emit travels the bridge like any command (page -> shell -> worker), then its delivery script comes back')
    print('to the page on its own; the round trip beside it is the same road without the delivery.')


if __name__ == '__main__':
    main()
