#!/usr/bin/env python3
"""Soak of the page bridge in the real shell under Xvfb, on both roads, in the bench program.

On each road (the ipc scheme, and the message road forced by a page whose content security policy blocks the
scheme), in one shell per road:

  a. 10,000 calls in flight at once, each answered exactly once with its own value (plugin:bench|echo);
  b. sequential calls (1,000,000 by default), the resident memory of the shell and of its process tree sampled
     every 10,000 calls, and the growth after the first 10,000 calls;
  c. 1,000 stream messages of 1 MiB each (plugin:bench|stream), each received once, with its own index and bytes;
  d. 100 navigations with calls and a stream in flight during each: every answer a page gets carries that page's
     generation token, the shell keeps running, and nothing is left in the channel queue.

It prints figures, and exits with status 1 only when an answer was lost, given twice or wrong, a stream message was
lost, repeated or wrong, something was left in the channel queue, or the shell crashed. Memory growth is printed
against its goal (under 5%), never failed on.

    python3 bench/run_soak.py [--sequential 1000000] [--roads main,fallback]

Environment: VELMORA_SHELL (default build/bench/velmora_bench_shell, the shell with the bench group).
"""
import argparse
import http.server
import json
import os
import pathlib
import queue
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))

from harness import BLOCK_SCHEME, shell_process, xvfb  # noqa: E402
from bench_support import start_page_server  # noqa: E402

ROADS = ('main', 'fallback')


# A page that navigates away leaves its long-poll for the next job open; answering it later finds the socket gone.
# That is the run working as meant, not something to print a traceback for.
http.server.ThreadingHTTPServer.handle_error = lambda self, request, address: None


class crashed(Exception):
    pass


def resident_kib(pid):
    """VmRSS of one process in KiB; None once it is gone."""
    try:
        with open(f'/proc/{pid}/status') as status:
            for line in status:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return 0


def process_tree(root):
    """The process and all its descendants (the engine's web and network processes among them)."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                # The name is in parentheses and may hold spaces; the parent's id is the second field after it.
                parent = int(stat.read().rsplit(')', 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, waiting = [], [root]
    while waiting:
        pid = waiting.pop()
        tree.append(pid)
        waiting.extend(children.get(pid, []))
    return tree


def memory(pid):
    """(shell KiB, whole tree KiB, processes in the tree)."""
    tree = process_tree(pid)
    return resident_kib(pid) or 0, sum(resident_kib(p) or 0 for p in tree), len(tree)


def mib(kib):
    return kib / 1024


class soak_shell:
    """One shell on one road, and the page's functions called through serveTests()."""

    def __init__(self, display, server, binary, road):
        self.server = server
        self.road = road
        server.page = (HERE / 'soak.html').read_text()
        server.extra_headers = {'Content-Security-Policy': BLOCK_SCHEME} if road == 'fallback' else {}
        server.drain()
        self.process = shell_process(binary, display)
        self.job = 0

    def __enter__(self):
        self.process.start()
        ready = self.server.wait_report('ready', timeout=60)
        switched = ready['switches']
        if switched != (1 if self.road == 'fallback' else 0):
            raise RuntimeError(f'the page did not take the {self.road} road ({switched} road switches)')
        return self

    def __exit__(self, *exc):
        self.process.kill()

    @property
    def pid(self):
        return self.process.process.pid

    def check_alive(self, what):
        if not self.process.running():
            raise crashed(f'the shell ended during {what} with status {self.process.process.returncode}; '
                          f'standard error: {self.process.stderr.decode(errors="replace")[-2000:]!r}')

    def js(self, code, timeout, what):
        self.job += 1
        self.server.scripts.put({'id': self.job, 'code': code})
        try:
            outcome = self.server.wait_report(f'eval:{self.job}', timeout)
        except AssertionError:
            self.check_alive(what)
            raise RuntimeError(f'{what}: no answer from the page within {timeout}s')
        if 'thrown' in outcome:
            raise RuntimeError(f'{what}: the page threw {outcome["thrown"]}')
        return outcome.get('value')


class tally:
    def __init__(self):
        self.lost = self.duplicated = self.wrong = self.left = self.crashes = 0
        self.faults = []
        self.figures = []

    def add(self, what, lost=0, duplicated=0, wrong=0, left=0):
        self.lost += lost
        self.duplicated += duplicated
        self.wrong += wrong
        self.left += left
        if lost or duplicated or wrong or left:
            self.faults.append(f'{what}: lost {lost}, duplicated {duplicated}, wrong {wrong}, left behind {left}')

    def crash(self, what):
        self.crashes += 1
        self.faults.append(what)

    @property
    def failed(self):
        return bool(self.lost or self.duplicated or self.wrong or self.left or self.crashes)


def in_flight(shell, args, counts):
    result = shell.js(f'inFlight({args.in_flight}, {args.idle * 1000})', args.idle + 600, 'the calls in flight')
    shell.check_alive('the calls in flight')
    counts.add(f'a. {shell.road} road, calls in flight', result['lost'], result['duplicated'], result['wrong'])
    rate = result['answered'] / result['seconds'] if result['seconds'] else 0
    counts.figures.append(f'a. {shell.road} road: {result["answered"]} of {result["count"]} calls in flight answered '
                          f'in {result["seconds"]:.1f} s')
    print(f'{shell.road:<9} {result["count"]:>7} {result["answered"]:>9} {result["lost"]:>5} '
          f'{result["duplicated"]:>11} {result["wrong"]:>6} {result["seconds"]:>8.2f} {rate:>9.0f}'
          f'{"  errors: " + "; ".join(result["errors"]) if result["errors"] else ""}', flush=True)


def sequential(shell, args, counts):
    total, every = args.sequential, args.sample_every
    print(f'b. {total} sequential calls on the {shell.road} road (plugin:bench|echo), resident memory every {every}')
    print(f'{"calls":>9} {"shell MiB":>10} {"tree MiB":>9} {"processes":>9} {"seconds":>8} {"calls/s":>8}')
    rows = [(0, *memory(shell.pid), 0.0, 0.0)]
    print(f'{0:>9} {mib(rows[0][1]):>10.1f} {mib(rows[0][2]):>9.1f} {rows[0][3]:>9} {0:>8.1f}', flush=True)
    done, elapsed, wrong, duplicated, lost = 0, 0.0, 0, 0, 0
    while done < total:
        count = min(every, total - done)
        what = f'sequential calls {done} to {done + count - 1}'
        try:
            result = shell.js(f'sequential({done}, {count})', args.idle + 600, what)
        except RuntimeError as failure:
            # A call that never settles stops the chunk: at least one answer is lost.
            print(f'  {failure}')
            lost += 1
            break
        shell.check_alive(what)
        wrong += result['wrong']
        duplicated += result['duplicated']
        done += count
        elapsed += result['seconds']
        shell_kib, tree_kib, processes = memory(shell.pid)
        rows.append((done, shell_kib, tree_kib, processes, elapsed, count / result['seconds']))
        print(f'{done:>9} {mib(shell_kib):>10.1f} {mib(tree_kib):>9.1f} {processes:>9} {elapsed:>8.1f} '
              f'{count / result["seconds"]:>8.0f}{"  errors: " + "; ".join(result["errors"]) if result["errors"] else ""}',
              flush=True)
    counts.add(f'b. {shell.road} road, sequential calls', lost, duplicated, wrong)
    growth = None
    if len(rows) > 2:
        base, last = rows[1], rows[-1]
        growth = (100 * (last[1] - base[1]) / base[1], 100 * (last[2] - base[2]) / base[2])
        print(f'growth from call {base[0]} to call {last[0]}: shell {growth[0]:+.1f}% '
              f'({mib(base[1]):.1f} -> {mib(last[1]):.1f} MiB), tree {growth[1]:+.1f}% '
              f'({mib(base[2]):.1f} -> {mib(last[2]):.1f} MiB); goal: under 5%: '
              f'{"met" if growth[0] < 5 else "MISSED"} for the shell')
    print(f'{done} calls in {elapsed:.1f} s ({done / elapsed if elapsed else 0:.0f} calls/s), wrong {wrong}, '
          f'duplicated {duplicated}', flush=True)
    if growth:
        counts.figures.append(f'b. {shell.road} road: {done} sequential calls in {elapsed:.0f} s; RSS growth after the '
                              f'first {rows[1][0]} calls: shell {growth[0]:+.1f}% ({mib(rows[1][1]):.1f} -> '
                              f'{mib(rows[-1][1]):.1f} MiB), tree {growth[1]:+.1f}% (goal under 5%)')


def stream(shell, args, counts):
    before = memory(shell.pid)
    tree_before = process_tree(shell.pid)
    result = shell.js(f'stream({args.stream_count}, {args.stream_size}, {args.idle * 1000})', args.idle + 900,
                      'the stream')
    shell.check_alive('the stream')
    time.sleep(1)
    after = memory(shell.pid)
    # The shell hands freed memory back once large messages have stopped for two seconds.
    time.sleep(3)
    settled = memory(shell.pid)
    left = shell.js('queued()', 60, 'the queue check')
    replaced = sorted(set(process_tree(shell.pid)) ^ set(tree_before))
    # The end marker comes once, after the last message, and counts them.
    end_wrong = 0 if result['ends'] == 1 and result['endIndex'] == args.stream_count else 1
    reply_wrong = 0 if result['reply'] == args.stream_count else 1
    counts.add(f'c. {shell.road} road, stream', result['lost'], result['duplicated'],
               result['wrong'] + end_wrong + reply_wrong, left)
    megabytes = args.stream_count * args.stream_size / (1 << 20)
    print(f'c. {result["count"]} stream messages of {result["size"]} bytes on the {shell.road} road: '
          f'lost {result["lost"]}, duplicated {result["duplicated"]}, wrong {result["wrong"]}, handed on in order '
          f'{result["delivered"]}, end markers {result["ends"]} (index {result["endIndex"]}), arrived out of order '
          f'{result["outOfOrder"]} (put back in order by index), command answer {result["reply"]!r}')
    if result['errors']['count'] or result['switches']:
        print(f'   the page logged {result["errors"]["count"]} errors ({"; ".join(result["errors"]["first"])}) and '
              f'switched roads {result["switches"]} times')
    if replaced:
        print(f'   processes of the tree that ended or started meanwhile: {replaced}')
    counts.figures.append(f'c. {shell.road} road: {result["delivered"]} of {result["count"]} stream messages of '
                          f'{result["size"]} bytes in {result["seconds"]:.1f} s; shell RSS {mib(before[0]):.1f} -> '
                          f'{mib(after[0]):.1f} MiB, {mib(settled[0]):.1f} MiB 4 s later; left in the channel queue '
                          f'{left}')
    print(f'   {result["seconds"]:.2f} s, {megabytes / result["seconds"]:.0f} MiB/s; shell RSS {mib(before[0]):.1f} -> '
          f'{mib(after[0]):.1f} MiB ({mib(settled[0]):.1f} MiB 4 s later), tree {mib(before[1]):.1f} -> '
          f'{mib(after[1]):.1f} MiB; left in the channel queue: {left}', flush=True)


def navigations(shell, args, counts):
    total = args.navigations
    time.sleep(1)
    before = memory(shell.pid)
    run = f'{shell.road}-{os.getpid()}'
    first = (f'/app?nav=1&of={total}&run={run}&settle={args.settle * 1000}&calls={args.navigation_calls}'
             f'&messages={args.navigation_messages}&size={args.navigation_message_size}')
    # The page that takes this job goes away: its /next request may still be waiting, so later jobs go to a new
    # queue that only the last page of the run reads.
    shell.js(f'setTimeout(() => location.assign({json.dumps(first)}), 200), "going"', 60, 'the navigation start')
    shell.server.scripts = queue.Queue()
    print(f'd. {total} navigations on the {shell.road} road: on each page {args.navigation_calls} calls and a stream '
          f'of {args.navigation_messages} x {args.navigation_message_size} bytes start, and the page is left once half '
          f'the calls are answered')
    print(f'{"navigations":>11} {"shell MiB":>10} {"tree MiB":>9} {"processes":>9} {"seconds":>8}')
    print(f'{0:>11} {mib(before[0]):>10.1f} {mib(before[1]):>9.1f} {before[2]:>9} {0:>8.1f}', flush=True)
    start = time.monotonic()
    steps, wrong, errors, answered, calls, stray = 0, 0, [], 0, 0, 0
    while steps < total:
        try:
            step = shell.server.wait_report('step', timeout=60)
        except AssertionError:
            shell.check_alive(f'navigation {steps + 1}')
            raise RuntimeError(f'navigation {steps + 1} did not report within 60 s')
        steps += 1
        if not step['token'].startswith(run + '/'):
            wrong += 1
        wrong += step['wrong']
        answered += step['answered']
        calls += step['calls']
        errors += step['errors']
        stray += step['stray']
        if steps % args.navigation_sample_every == 0 or steps == total:
            shell_kib, tree_kib, processes = memory(shell.pid)
            print(f'{steps:>11} {mib(shell_kib):>10.1f} {mib(tree_kib):>9.1f} {processes:>9} '
                  f'{time.monotonic() - start:>8.1f}', flush=True)
    final = shell.server.wait_report('navigated', timeout=args.settle + 60)
    seconds = time.monotonic() - start
    shell.check_alive('the navigations')
    after = memory(shell.pid)
    left = final['queued'] if isinstance(final['queued'], int) else 1
    counts.add(f'd. {shell.road} road, navigations', 0, 0, wrong, left)
    print(f'   {total} navigations in {seconds:.1f} s; answers checked before leaving: {answered} of {calls} calls, for another generation or wrong: {wrong}'
          f'{" (" + "; ".join(errors[:5]) + ")" if errors else ""}')
    print(f'   answers and channel messages for earlier pages that reached a later page and were dropped there: '
          f'{stray + final["stray"]} (channel messages, and answers on the message road, are scripts evaluated in '
          f'whatever page is shown)')
    print(f'   shell RSS {mib(before[0]):.1f} -> {mib(after[0]):.1f} MiB ({mib(after[0] - before[0]):+.1f}), '
          f'tree {mib(before[1]):.1f} -> {mib(after[1]):.1f} MiB ({mib(after[1] - before[1]):+.1f}), '
          f'{after[2]} processes; left in the channel queue: {final["queued"]}', flush=True)
    counts.figures.append(f'd. {shell.road} road: {total} navigations in {seconds:.0f} s; shell RSS {mib(before[0]):.1f} '
                          f'-> {mib(after[0]):.1f} MiB, tree {mib(before[1]):.1f} -> {mib(after[1]):.1f} MiB; left '
                          f'in the channel queue {final["queued"]}')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--roads', default=','.join(ROADS), help='comma-separated: main, fallback')
    parser.add_argument('--in-flight', type=int, default=10000, help='calls in flight at once (a)')
    parser.add_argument('--sequential', type=int, default=1000000, help='sequential calls on each road (b)')
    parser.add_argument('--sample-every', type=int, default=10000, help='calls between memory samples (b)')
    parser.add_argument('--stream-count', type=int, default=1000, help='stream messages (c)')
    parser.add_argument('--stream-size', type=int, default=1 << 20, help='bytes per stream message (c)')
    parser.add_argument('--stream-roads', default='main', help='roads that run the stream (c)')
    parser.add_argument('--navigations', type=int, default=100, help='page loads with calls in flight (d)')
    parser.add_argument('--navigation-calls', type=int, default=200, help='calls started on each page (d)')
    parser.add_argument('--navigation-messages', type=int, default=32, help='stream messages started on each page (d)')
    parser.add_argument('--navigation-message-size', type=int, default=256 * 1024, help='their size in bytes (d)')
    parser.add_argument('--navigation-sample-every', type=int, default=10, help='navigations between memory samples')
    parser.add_argument('--settle', type=int, default=5, help='seconds the last page waits before checking (d)')
    parser.add_argument('--idle', type=int, default=60, help='seconds without an answer before one counts as lost')
    args = parser.parse_args()
    roads = [r for r in args.roads.split(',') if r]
    if any(r not in ROADS for r in roads):
        sys.exit(f'unknown road in {args.roads!r}: the roads are {", ".join(ROADS)}')

    binary = os.environ.get('VELMORA_SHELL') or str(ROOT / 'build/bench/velmora_bench_shell')
    if not os.access(binary, os.X_OK):
        sys.exit(f'{binary} is missing: cmake --preset bench && cmake --build --preset bench --target velmora_bench_shell')
    server = start_page_server()
    display = xvfb()
    counts = tally()
    started = time.monotonic()
    try:
        display.start()
        print(f'Soak of the page bridge in the real shell ({binary}), roads: {", ".join(roads)}')
        print()
        print(f'a. {args.in_flight} calls in flight at once from one page (plugin:bench|echo, a distinct value each)')
        print(f'{"road":<9} {"calls":>7} {"answered":>9} {"lost":>5} {"duplicated":>11} {"wrong":>6} {"seconds":>8} '
              f'{"calls/s":>9}', flush=True)
        for road in roads:
            try:
                with soak_shell(display.display, server, binary, road) as shell:
                    in_flight(shell, args, counts)
            except crashed as failure:
                counts.crash(str(failure))
                print(f'{road:<9} CRASH: {failure}')
        print()
        for road in roads:
            try:
                with soak_shell(display.display, server, binary, road) as shell:
                    if args.sequential > 0:
                        sequential(shell, args, counts)
                        print()
                    if args.stream_count > 0 and road in args.stream_roads.split(','):
                        stream(shell, args, counts)
                        print()
                    if args.navigations > 0:
                        navigations(shell, args, counts)
                        print()
                    if shell.process.stderr:
                        print(f'standard error of the shell: {shell.process.stderr.decode(errors="replace")[-2000:]!r}')
            except crashed as failure:
                counts.crash(str(failure))
                print(f'CRASH on the {road} road: {failure}')
    finally:
        server.stop()
        display.stop()

    print('Summary')
    print(f'lost {counts.lost}, duplicated {counts.duplicated}, wrong {counts.wrong}, left in the channel queue '
          f'{counts.left}, crashes {counts.crashes}')
    for line in counts.figures:
        print(line)
    print(f'total time {time.monotonic() - started:.0f} s')
    for fault in counts.faults:
        print(f'FAULT: {fault}')
    sys.exit(1 if counts.failed else 0)


if __name__ == '__main__':
    main()
