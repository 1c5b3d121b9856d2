#!/usr/bin/env python3
"""Bridge round trips in the real shell against the engine's floor, on both roads, under Xvfb.

For each road it measures, in the page: the median round trip of plugin:app|version over sequential calls, the
throughput with 64 calls in flight, the time to send 1 MiB of JSON from the page to the shell and 4 MiB of bytes
from the shell to the page (plugin:bench|blob); and from outside: the time from starting the program to the page's
load event, and the resident memory of the process tree once the page has loaded. The same is measured against
velmora_bridge_floor, a bare web view whose "ipc" scheme and message handler only echo. Shell and floor runs
alternate; each figure is the median over the rounds, and each ratio the median of the ratios within a round.
With --long-calls N it then makes N sequential calls on each road in one shell and prints its resident memory
along the way (the soak's sequential part).

    python3 bench/run_bridge_bench.py [--rounds 3] [--sequential 2000] [--long-calls 1000000]

Environment: VELMORA_SHELL (default build/bench/velmora_bench_shell: the 4 MiB figure needs its bench group)
and VELMORA_FLOOR (default build/bench/bench/velmora_bridge_floor).
"""
import argparse
import glob
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / 'tests' / 'e2e'))

from harness import BLOCK_SCHEME, PAGE_HOST, PORT, shell_process, xvfb  # noqa: E402
from bench_support import start_page_server  # noqa: E402
import run_soak  # noqa: E402

PAGE_URL = f'http://{PAGE_HOST}:{PORT}/app'
# The invoke key of the floor's pages, which send it as the shell's page does; the floor takes any.
BENCH_KEY = '!)/tCA.CB?S<v/9o$Cbj'
ROADS = ('main', 'fallback')
# The small calls' goals are against the floor speaking the transport's own form ([1]); the rest against the bare floor.
TARGETS = {'smallMedian': 1.05, 'smallThroughput': 0.95, 'big': 1.5, 'blob': 1.5, 'startup': 1.1, 'memory': 1.05}
# How long after the load event the process tree's memory is read: the engine settles for a moment after loading.
SETTLE_AFTER_LOAD = 1.0


# The engine's processes by the name they run under; anything else in the tree is counted with the program.
ROLES = {'WebKitWebProces': 'web', 'WebKitNetworkPr': 'network'}


def tree_cpu_seconds(root):
    """User and system time so far of a process and its descendants, by role: program, web, network."""
    ticks = {'program': 0, 'web': 0, 'network': 0}
    for pid in run_soak.process_tree(root):
        try:
            with open(f'/proc/{pid}/stat') as stat:
                name, rest = stat.read().split('(', 1)[1].rsplit(')', 1)
            fields = rest.split()
            ticks[ROLES.get(name, 'program')] += int(fields[11]) + int(fields[12])  # utime, stime
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return {role: t / os.sysconf('SC_CLK_TCK') for role, t in ticks.items()}


def run_once(display, server, target, road, binary, config, prefix=(), on_phase=None):
    """One run of the page against one program. `prefix` goes before the program's command line; `on_phase(pid,
    phase)` is called when the warm-up and sequential calls start ("calls") and when they are done ("done")."""
    page = (HERE / 'bridge_bench.html').read_text()
    server.page = page.replace('__BENCH_CONFIG__', json.dumps({**config, 'target': target, 'road': road}))
    server.extra_headers = {'Content-Security-Policy': BLOCK_SCHEME} if target == 'shell' and road == 'fallback' else {}
    server.drain()
    program_args = [PAGE_URL] if target == 'floor' else []
    if prefix:
        process = shell_process(prefix[0], display, args=[*prefix[1:], binary, *program_args])
    else:
        process = shell_process(binary, display, args=program_args)
    started = time.time()
    process.start()
    try:
        # Under valgrind on a busy machine a run's calls can take many minutes.
        patience = 3600 if prefix else 600
        loaded = server.wait_report('loaded', timeout=patience if prefix else 60)
        time.sleep(SETTLE_AFTER_LOAD)
        _, tree_kib, processes = run_soak.memory(process.process.pid)
        in_flight = config.get('countPhase') == 'inflight'
        if on_phase and not in_flight:
            on_phase(process.process.pid, 'calls')
        server.scripts.put({'id': 0, 'code': '0'})
        # Processor time is steadier than the page's clock on a busy machine: it counts the work, not the waits.
        cpu = []
        for _ in range(2):
            server.wait_report('cpu', timeout=patience)
            if on_phase and (in_flight or not cpu):
                on_phase(process.process.pid, 'calls' if in_flight and not cpu else 'done')
            cpu.append(tree_cpu_seconds(process.process.pid))
            server.scripts.put({'id': 0, 'code': '0'})
        result = server.wait_report('result', timeout=patience)
    finally:
        process.kill()
    result['startup'] = loaded / 1000 - started
    result['cpuPerCall'] = {role: (cpu[1][role] - cpu[0][role]) / config['total'] for role in cpu[0]}
    result['treeKib'] = tree_kib
    result['processes'] = processes
    if 'error' in result:
        raise RuntimeError(f'{target} on the {road} road: {result["error"]}')
    expected_warnings = 1 if target == 'shell' and road == 'fallback' else 0
    if result['warnings'] != expected_warnings:
        raise RuntimeError(f'{target} on the {road} road did not take that road ({result["warnings"]} warnings)')
    return result


PICK = {
    'median': lambda r: r['sequential']['median'] * 1000,
    'p90': lambda r: r['sequential']['p90'] * 1000,
    'throughput': lambda r: r['throughput'],
    'shapedMedian': lambda r: r['shapedSequential']['median'] * 1000 if 'shapedSequential' in r else None,
    'shapedThroughput': lambda r: r.get('shapedThroughput'),
    'big': lambda r: r['bigOneWay'],
    'bigBoth': lambda r: r.get('bigBothWays'),
    'imageRgba': lambda r: r.get('imageRgba'),
    'blob': lambda r: r['blob'],
    'startup': lambda r: r['startup'] * 1000,
    'cpu': lambda r: sum(r['cpuPerCall'].values()) * 1e6,
    'cpuProgram': lambda r: r['cpuPerCall']['program'] * 1e6,
    'cpuWeb': lambda r: r['cpuPerCall']['web'] * 1e6,
    'cpuNetwork': lambda r: r['cpuPerCall']['network'] * 1e6,
    'memory': lambda r: r['treeKib'] / 1024,
    'clock': lambda r: r['clockStep'] * 1000,
}


def figure(results, key):
    """Median over the rounds."""
    values = [PICK[key](r) for r in results if PICK[key](r) is not None]
    return statistics.median(values) if values else None


def ratios(shell, floor, key, floor_key=None):
    """Shell over floor within each round (the two ran back to back, under the same load): median, lowest, highest;
    None where the floor's figure is zero (its network process often uses no measurable time)."""
    floors = [PICK[floor_key or key](f) for f in floor]
    if not all(floors):
        return None
    each = [PICK[key](s) / f for s, f in zip(shell, floors)]
    return statistics.median(each), min(each), max(each)


def ratio_text(found):
    """The ratio and its range as two columns."""
    if found is None:
        return f'{"n/a":>12} {"":>12}'
    middle, low, high = found
    return f'{middle:>11.2f}x {f"{low:.2f}-{high:.2f}":>12}'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--sequential', type=int, default=2000, help='sequential calls per run (at least 2000)')
    parser.add_argument('--batch', type=int, default=50, help='sequential calls timed together as one sample')
    parser.add_argument('--total', type=int, default=6400, help='calls answered in the in-flight measurement')
    parser.add_argument('--width', type=int, default=64, help='calls in flight')
    parser.add_argument('--big-runs', type=int, default=20, help='1 MiB and 4 MiB transfers per run')
    parser.add_argument('--long-calls', type=int, default=0,
                        help='then this many sequential calls on each road, memory sampled every 10,000')
    parser.add_argument('--pairs', type=int, default=0,
                        help='then this many short shell and floor runs of the small calls only, back to back')
    parser.add_argument('--instructions', action='store_true',
                        help='then count the program\'s instructions per small call under callgrind (needs valgrind)')
    parser.add_argument('--instruction-runs', default='floor,shaped,shell',
                        help='which of floor, shaped and shell --instructions runs (a missing one prints n/a)')
    parser.add_argument('--instruction-phase', choices=('sequential', 'inflight'), default='sequential',
                        help='what --instructions counts: the warm-up and sequential calls, or the calls in flight')
    parser.add_argument('--instruction-roads', default=','.join(ROADS),
                        help='roads counted by --instructions (main, fallback: the message road)')
    parser.add_argument('--page-share', type=int, default=0, metavar='N',
                        help='N runs of the bridge\'s page code against the [2] calls in one page on the floor')
    parser.add_argument('--json', help='also write the raw results to this file')
    args = parser.parse_args()

    shell = os.environ.get('VELMORA_SHELL') or str(ROOT / 'build/bench/velmora_bench_shell')
    floor = os.environ.get('VELMORA_FLOOR') or str(ROOT / 'build/bench/bench/velmora_bridge_floor')
    for binary in (shell, floor):
        if not os.access(binary, os.X_OK):
            sys.exit(f'{binary} is missing: cmake --preset bench && '
                     'cmake --build --preset bench --target velmora_bench_shell velmora_bridge_floor')

    config = {'key': BENCH_KEY, 'warmup': 300, 'sequential': args.sequential, 'batch': args.batch,
              'total': args.total, 'width': args.width, 'bigRuns': args.big_runs, 'bigSize': 1 << 20,
              'blobSize': 4 << 20}
    server = start_page_server()
    display = xvfb()
    results = {(t, r): [] for t in ('shell', 'floor', 'tabled') for r in ROADS}
    try:
        display.start()
        for round_number in range(args.rounds):
            for road in ROADS:
                # Alternating keeps a change in the machine's load from landing on one side only.
                for name, target, binary, extra in RUNS:
                    results[(name, road)].append(
                        run_once(display.display, server, target, road, {'shell': shell, 'floor': floor}[binary],
                                 {**config, **extra}))
            print(f'round {round_number + 1} of {args.rounds} done', file=sys.stderr)
        if args.json:
            pathlib.Path(args.json).write_text(json.dumps({f'{t}/{r}': v for (t, r), v in results.items()}, indent=1))
        if args.rounds > 0:
            report(results, args, config)
        if args.pairs > 0:
            pairs(display.display, server, shell, floor, {**config, 'smallOnly': True}, args.pairs)
        if args.instructions:
            instructions(display.display, server, shell, floor,
                         {**config, 'smallOnly': True, 'total': 640, 'countPhase': args.instruction_phase},
                         args.instruction_runs.split(','), args.instruction_roads.split(','))
        if args.page_share > 0:
            page_share(display.display, server, floor, config, args.page_share)
        if args.long_calls > 0:
            long_calls(display.display, server, shell, args.long_calls)
    finally:
        server.stop()
        display.stop()


# The runs of a round: the floor (its [1] calls, then the bare ones and the large transfers), the floor's [2] calls
# alone, and the shell: (name, target, program, config).
RUNS = (('floor', 'floor', 'floor', {}), ('tabled', 'floor', 'floor', {'smallOnly': True, 'shapedFloor': 'tabled'}),
        ('shell', 'shell', 'shell', {}))


def pairs(display, server, shell, floor, config, count):
    """The small-call figures from short runs, the shell's and the floor's back to back, the order turned each time.

    A full round spends half a minute on large transfers between the shell's small calls and the floor's; on a
    machine whose speed drifts from minute to minute that gap moves the ratios more than the bridge does."""
    rows = [('round trip, median', 'median', 'floor', None), ('throughput, in flight', 'throughput', 'floor', None),
            ('round trip, median [1]', 'median', 'floor', 'shapedMedian'),
            ('throughput, in flight [1]', 'throughput', 'floor', 'shapedThroughput'),
            ('round trip, median [2]', 'median', 'tabled', None),
            ('throughput, in flight [2]', 'throughput', 'tabled', None),
            ('CPU per call [1]', 'cpu', 'floor', None), ('CPU per call [2]', 'cpu', 'tabled', None),
            ('  of which the program [2]', 'cpuProgram', 'tabled', None),
            ('  of which the web process [2]', 'cpuWeb', 'tabled', None)]
    print()
    print(f'Small calls in {count} pairs of short runs (shell and floors back to back, order turned each pair):')
    print(f'{"road":<9} {"figure":<30} {"shell":>9} {"floor":>9} {"shell/floor":>12} {"pairs":>12}')
    for road in ROADS:
        runs = {name: [] for name, _, _, _ in RUNS}
        for number in range(count):
            for name, target, binary, extra in (RUNS if number % 2 == 0 else RUNS[::-1]):
                runs[name].append(run_once(display, server, target, road, {'shell': shell, 'floor': floor}[binary],
                                           {**config, **extra}))
        for label, key, reference, floor_key in rows:
            print(f'{road:<9} {label:<30} {figure(runs["shell"], key):>9.1f} '
                  f'{figure(runs[reference], floor_key or key):>9.1f} '
                  f'{ratio_text(ratios(runs["shell"], runs[reference], key, floor_key))}')


def callgrind_totals(stem):
    """Instructions counted per role (program, web, network): (main thread, all threads), from the files of a
    callgrind dump, one per process and thread."""
    totals = {}
    for path in sorted(glob.glob(glob.escape(stem) + '.*')):
        with open(path) as dump:
            lines = dump.read().splitlines()
        command = next((line.split()[1] for line in lines if line.startswith('cmd:')), '')
        role = ROLES.get(os.path.basename(command)[:15], 'program')
        count = sum(int(line.split()[1]) for line in lines if line.startswith('totals:'))
        main, every = totals.get(role, (0, 0))
        totals[role] = (main + (count if path.endswith('-01') else 0), every + count)
    return totals


def instructions(display, server, shell, floor, config, wanted=('floor', 'shaped', 'shell'), roads=ROADS):
    """Instructions per small call (warm-up and sequential calls) of the program and of the engine's web process,
    counted by callgrind with instrumentation on only while they run. Unlike time, the count does not move with
    the machine's load, so it shows a change in the work per call that timing runs cannot separate from noise.

    Each road runs three times: the bare floor, the floor speaking the transport's own form ([1]: the shell's request
    headers read and its reply headers sent on the main road, the shell's message text and reply script on the
    message road) and the shell."""
    if not shutil.which('valgrind'):
        print('\nvalgrind is missing (apt-get install valgrind): no instruction counts')
        return
    work = tempfile.mkdtemp(prefix='velmora-callgrind-')
    in_flight = config.get('countPhase') == 'inflight'
    calls = config['total'] if in_flight else config['warmup'] + config['sequential']
    print()
    print(f'Instructions per call, {calls} {"calls, " + str(config["width"]) + " in flight," if in_flight else "sequential calls"}'
          ' under callgrind:')
    print(f'{"road":<9} {"figure":<26} {"shell":>9} {"floor":>9} {"shell/floor":>12} {"floor [1]":>10} '
          f'{"shell/[1]":>10}')
    rows = (('program, main thread', 'program', 0), ('program, all threads', 'program', 1),
            ('web process, main thread', 'web', 0), ('web process, all threads', 'web', 1))
    runs = (('floor', floor, False), ('shaped', floor, True), ('shell', shell, False))
    try:
        for road in roads:
            counted = {}
            for name, binary, shaped in runs:
                if name not in wanted:
                    continue
                target = 'shell' if name == 'shell' else 'floor'
                stem = f'{work}/{name}-{road}'

                # The engine's processes run under valgrind too (it follows the program's children): each is
                # switched on and off with the program.
                # valgrind and callgrind_control meet where both are told to: the program runs without the
                # runner's TMPDIR, where each would otherwise look by default.
                prefix = f'--vgdb-prefix={work}/vgdb'

                def toggle(pid, phase):
                    for each in run_soak.process_tree(pid):
                        control = ['callgrind_control', prefix, '-i', 'on' if phase == 'calls' else 'off', str(each)]
                        subprocess.run(control, capture_output=True)
                        if phase == 'done':
                            subprocess.run(['callgrind_control', prefix, '-d', str(each)], capture_output=True)

                valgrind = ('valgrind', '--tool=callgrind', '--trace-children=yes', '--instr-atstart=no',
                            '--separate-threads=yes', prefix, f'--callgrind-out-file={stem}.%p')
                run_once(display, server, target, road, binary, {**config, 'shapedFloor': shaped}, prefix=valgrind,
                         on_phase=toggle)
                counted[name] = callgrind_totals(stem)
                if 'program' not in counted[name] or 'web' not in counted[name]:
                    raise RuntimeError(f'callgrind wrote no counts for {name} on the {road} road')
                if os.environ.get('VELMORA_KEEP_CALLGRIND'):
                    kept = pathlib.Path(os.environ['VELMORA_KEEP_CALLGRIND'])
                    kept.mkdir(parents=True, exist_ok=True)
                    for path in glob.glob(glob.escape(stem) + '.*'):
                        shutil.copy(path, kept)
            for label, role, index in rows:
                shell_count, floor_count, shaped_count = (
                    counted[name][role][index] / calls if name in counted else None
                    for name in ('shell', 'floor', 'shaped'))

                def text(value, width, ratio=False):
                    if value is None:
                        return f'{"n/a":>{width}}'
                    return f'{value:>{width - 1}.2f}x' if ratio else f'{value:>{width}.0f}'

                def over(a, b):
                    return a / b if a is not None and b is not None else None

                print(f'{road:<9} {label:<26} {text(shell_count, 9)} {text(floor_count, 9)} '
                      f'{text(over(shell_count, floor_count), 12, True)} {text(shaped_count, 10)} '
                      f'{text(over(shell_count, shaped_count), 10, True)}')
        print('[1] the floor speaking the transport\'s own form: on the main road it reads the request headers the')
        print('    bridge reads and answers with the shell\'s reply headers; on the message road its page posts the')
        print('    shell\'s message text and it answers with the shell\'s reply script. Goals against it: the program\'s')
        print('    main thread within 1.10x on both roads, the web process within 1.05x (main road), 1.30x (message road).')
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bridge_page_scripts():
    """The bridge's page scripts that a call goes through, their placeholders filled as the shell fills them."""
    source = ROOT / 'src' / 'bridge' / 'scripts'

    def parse(value):
        text = json.dumps(value).replace('\\', '\\\\').replace("'", "\\'")
        return f"JSON.parse('{text}')"

    filled = [
        (source / 'bridge_namespace.js').read_text(),
        (source / 'transport_init.js').read_text().replace('__VELMORA_INVOKE_KEY__', parse(BENCH_KEY))
        .replace('__VELMORA_OS_NAME__', json.dumps('linux')),
        (source / 'core_init.js').read_text().replace('__VELMORA_FREEZE_PROTOTYPE__', '')
        .replace('__VELMORA_PATTERN__', parse({'pattern': 'brownfield'})),
    ]
    return ''.join(f'<script>{script}</script>' for script in filled)


def page_share(display, server, floor, config, count):
    """The bridge's page code against the [2] calls, measured in one page on the floor, so that the machine's
    drift between two programs' runs does not enter: what the bridge's page costs beyond the callback table the page
    contract asks of every page."""
    page = (HERE / 'bridge_bench.html').read_text()
    marker = '<script src="/harness.js"></script>'
    page = page.replace(marker, marker + bridge_page_scripts())
    share = {**config, 'target': 'floor', 'road': 'main', 'pageShare': True, 'shareBatches': 20,
             'shareSequential': 100, 'shareTotal': 800}
    runs = []
    for _ in range(count):
        server.page = page.replace('__BENCH_CONFIG__', json.dumps(share))
        server.extra_headers = {}
        server.drain()
        process = shell_process(floor, display, args=[PAGE_URL])
        process.start()
        try:
            server.wait_report('loaded', timeout=60)
            server.scripts.put({'id': 0, 'code': '0'})
            result = server.wait_report('result', timeout=600)
        finally:
            process.kill()
        if 'error' in result:
            raise RuntimeError(f'page share: {result["error"]}')
        runs.append(result)

    def batch_ratio(result, key, name):
        each = [a / b for a, b in zip(result[key][name], result[key]['tabled'])]
        return statistics.median(each)

    print()
    print(f'The bridge\'s page code against the [2] calls, in one page on the floor ({count} runs of '
          f'{share["shareBatches"]} batches each, the order turned each batch):')
    print(f'{"figure":<36} {"bridge":>9} {"[2]":>9} {"bridge/[2]":>11} {"runs":>12} {"again/[2]":>10}')
    for label, key in ((f'round trip, mean of {share["shareSequential"]} (us)', 'sequential'),
                       (f'throughput, {config["width"]} in flight (calls/s)', 'throughput')):
        scale = 1000 if key == 'sequential' else 1
        bridge = statistics.median(statistics.median(r[key]['bridge']) for r in runs) * scale
        tabled = statistics.median(statistics.median(r[key]['tabled']) for r in runs) * scale
        each_run = [batch_ratio(r, key, 'bridge') for r in runs]
        again = statistics.median(batch_ratio(r, key, 'again') for r in runs)
        print(f'{label:<36} {bridge:>9.1f} {tabled:>9.1f} {statistics.median(each_run):>10.2f}x '
              f'{f"{min(each_run):.2f}-{max(each_run):.2f}":>12} {again:>9.2f}x')
    print('Ratios are medians of the ratios within each batch (the two series ran back to back), then over the runs;')
    print('"again/[2]" is a second [2] series against the first: what the method shows for two equal calls.')


def long_calls(display, server, binary, count):
    """The soak's sequential part: the shell's memory after `count` calls against after the first 10,000."""
    soak_args = types.SimpleNamespace(sequential=count, sample_every=10000, idle=60)
    counts = run_soak.tally()
    for road in ROADS:
        print()
        with run_soak.soak_shell(display, server, binary, road) as shell:
            run_soak.sequential(shell, soak_args, counts)
    if counts.failed:
        print('FAULT: ' + '; '.join(counts.faults))


def report(results, args, config):
    print(f'Bridge round trips, shell against the engine floor ({args.rounds} rounds; '
          f'{config["sequential"]} sequential calls timed in batches of {config["batch"]}, {config["total"]} calls '
          f'with {config["width"]} in flight, {config["bigRuns"]} transfers of 1 MiB per run)')
    print()
    header = (f'{"road":<9} {"figure":<38} {"shell":>9} {"floor":>9} {"shell/floor":>12} {"rounds":>12}  target')
    print(header)
    print('-' * len(header))
    verdicts = []
    width = config['width']
    for road in ROADS:
        shell, floor, tabled = results[('shell', road)], results[('floor', road)], results[('tabled', road)]
        rows = [
            ('round trip, median (us)', 'median', None, None, None),
            ('round trip, 90th percentile (us)', 'p90', None, None, None),
            (f'throughput, {width} in flight (calls/s)', 'throughput', None, None, None),
            (f'CPU per call, {width} in flight (us) [1]', 'cpu', None, None, None),
            ('  of which the program (us) [1]', 'cpuProgram', None, None, None),
            ('  of which the web process (us) [1]', 'cpuWeb', None, None, None),
            ('  of which the network process (us) [1]', 'cpuNetwork', None, None, None),
            ('1 MiB page -> shell (ms)', 'big', None, TARGETS['big'], 'at most'),
            ('4 MiB shell -> page (ms)', 'blob', None, TARGETS['blob'], 'at most'),
            ('start-up to page load (ms)', 'startup', None, TARGETS['startup'], 'at most'),
            ('process tree after load (MiB)', 'memory', None, TARGETS['memory'], 'at most'),
        ]
        rows = [(*row, floor) for row in rows]
        if figure(floor, 'shapedMedian') is not None:
            # The floor with the shell's request and reply headers: what is left is the bridge's own cost.
            rows += [
                ('round trip, median (us) [1]', 'median', 'shapedMedian', TARGETS['smallMedian'], 'at most', floor),
                (f'throughput, {width} in flight (calls/s) [1]', 'throughput', 'shapedThroughput',
                 TARGETS['smallThroughput'], 'at least', floor),
            ]
        if tabled:
            # And keeping the page's callback table, as the bridge's page must: the same goals, shown beside.
            rows += [
                ('round trip, median (us) [2]', 'median', None, TARGETS['smallMedian'], 'at most', tabled),
                (f'throughput, {width} in flight (calls/s) [2]', 'throughput', None, TARGETS['smallThroughput'],
                 'at least', tabled),
                (f'CPU per call, {width} in flight (us) [2]', 'cpu', None, None, None, tabled),
                ('  of which the program (us) [2]', 'cpuProgram', None, None, None, tabled),
                ('  of which the web process (us) [2]', 'cpuWeb', None, None, None, tabled),
            ]
        for label, key, floor_key, target, sense, reference in rows:
            found = ratios(shell, reference, key, floor_key)
            goal = ''
            if target is not None:
                met = found is not None and (found[0] <= target if sense == 'at most' else found[0] >= target)
                goal = f'{sense} {target}x: {"met" if met else "MISSED"}'
                verdicts.append(met)
            print(f'{road:<9} {label:<38} {figure(shell, key):>9.1f} {figure(reference, floor_key or key):>9.1f} '
                  f'{ratio_text(found)}  {goal}')
        print(f'{road:<9} {"1 MiB page -> shell -> page (ms)":<38} {"n/a":>9} {figure(floor, "bigBoth"):>9.1f} '
              f'{"":>12} {"":>12}  the floor\'s echo, for scale')
        print(f'{road:<9} {"image|rgba 1024x1024 (ms)":<38} {figure(shell, "imageRgba"):>9.1f} '
              f'{"n/a":>9} {"":>12} {"":>12}  4 MiB of pixels as an array of numbers')
        print(f'{road:<9} {"page clock step (us)":<38} {figure(shell, "clock"):>9.1f} {figure(floor, "clock"):>9.1f}')
    print()
    print('Figures are medians over the rounds; shell/floor is the median of the ratios taken within each round (shell')
    print('and floor run back to back), "rounds" their lowest and highest. The page\'s clock moves in 1 ms steps in')
    print('this engine, so a round trip is timed as the mean of a batch of sequential calls, and the median and 90th')
    print('percentile are taken over those batches.')
    print('The 1 MiB figure is one way: a 1 MiB string argument to plugin:app|version, which answers "1.0.0"; the')
    print('floor\'s scheme path and message form for it answer a short text. 4 MiB shell -> page is plugin:bench|blob,')
    print('bytes made for each call, which arrive as an ArrayBuffer on the main road and as an array of numbers on the')
    print('message road; the floor makes the same bytes for each request and sends them in the same forms.')
    print('image|rgba answers 4 MiB of pixels as a JSON array of numbers on both roads. Start-up is from starting the')
    print('program to the page\'s load event; memory is the resident memory of the program and the engine\'s processes')
    print(f'{SETTLE_AFTER_LOAD:.0f} s after the load event, before any call. Processor time per call is the user and')
    print('system time of the program and the engine\'s processes over the calls in flight, divided by their number:')
    print('what a call costs the machine, which a busy machine disturbs far less than it disturbs the page\'s clock.')
    print('[1] against the floor speaking the transport\'s own form: on the main road the shell\'s request headers')
    print('    (three Velmora- ones), read the way the bridge reads them, and its reply headers (Velmora-Response,')
    print('    Access-Control-Expose-Headers); on the message road the shell\'s message text and reply script. What is')
    print('    left is the bridge\'s own cost, separated from the engine\'s cost of the form pages and shell speak.')
    print("    The floor's page makes these calls first and its bare ones after them, so that both programs' calls are")
    print("    measured after as many earlier calls of their page; its processor time is that of these calls.")
    print('[2] against a run of the floor whose page, besides speaking that form, keeps its calls in a callback table')
    print('    as the bridge\'s page must: a promise per call and two one-shot callbacks under random ids in a Map,')
    print("    through which the answer goes: the engine's cost of that table is the page contract's, not the shell's.")
    print(f'Targets: {"all met" if all(verdicts) else "not all met"}.')


if __name__ == '__main__':
    main()
