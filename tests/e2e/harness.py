"""Runs the real shell under Xvfb against fixture pages served on loopback.

A test picks the page that the shell loads at /app, starts the shell, and reads what the page reports back to
the server (POST /report with a JSON object {"name": ..., "value": ...}), what X11 says about the window, the
screen's pixels, and the process's exit status and output.

Environment:
  VELMORA_SHELL   the development build of the shell (loads http://127.0.0.1:38080/app)
"""
import contextlib
import fcntl
import http.server
import json
import os
import pathlib
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
PAGES = HERE / 'pages'
# The page library, served at /client/<file> for fixture pages that import it.
CLIENT = HERE.parents[1] / 'client'
SANITIZER_OPTIONS = ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS')
PORT = 38080
PAGE_HOST = '127.0.0.1'
# A second loopback address stands in for another site on the same port.
OTHER_HOST = '127.0.0.2'
# A content security policy that blocks the ipc scheme for the page, so the bridge takes the message road.
BLOCK_SCHEME = f"connect-src 'self' http://{PAGE_HOST}:{PORT}"

# Included by fixture pages as <script src="/harness.js">: report(name, value) and a few helpers.
HARNESS_JS = r"""
window.report = function (name, value) {
  return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                           body: JSON.stringify({name: name, value: value === undefined ? null : value})});
};
window.settle = function (promise) {
  return promise.then(v => ({ok: v}), e => ({err: e}));
};
window.invokeResult = function (cmd, args, options) {
  const bridge = window.__velmoraBridge;
  if (!bridge) return Promise.resolve({err: 'no bridge'});
  return settle(bridge.invoke(cmd, args, options));
};
window.sleep = function (ms) {
  return new Promise(resolve => setTimeout(resolve, ms));
};
// True once predicate() holds, false when it has not within `ms`: a page-side wait on a condition.
window.waitFor = async function (predicate, ms) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
};
// {ok}/{err} as settle() gives, or 'pending' when the promise has not settled within `ms`.
window.settleWithin = function (promise, ms) {
  return Promise.race([settle(promise), sleep(ms).then(() => 'pending')]);
};
// Opt-in: the page runs the scripts the test sends (see shell_test.js) and reports their results.
window.serveTests = async function () {
  while (true) {
    let job;
    try {
      const r = await fetch('/next');
      if (r.status !== 200) continue;
      job = await r.json();
    } catch (e) { await new Promise(r => setTimeout(r, 100)); continue; }
    let outcome;
    try { outcome = {value: await (0, eval)(job.code)}; } catch (e) { outcome = {thrown: String(e)}; }
    report('eval:' + job.id, outcome);
  }
};
window.consoleLog = [];
for (const level of ['log', 'warn', 'error']) {
  const original = console[level];
  console[level] = function (...args) {
    window.consoleLog.push({level: level, text: args.map(a => String(a && a.message || a)).join(' ')});
    return original.apply(console, args);
  };
}
"""


class page_server:
    """Serves /app (a fixture page), /harness.js, /pages/<name> and collects POST /report."""

    def __init__(self):
        self.page = '<!doctype html><title>empty</title>'
        self.extra_headers = {}
        # Further pages a test serves on both hosts: path -> (HTML text, extra response headers).
        self.routes = {}
        self.reports = queue.Queue()
        self.scripts = queue.Queue()
        self.requests = []
        self._servers = []

    def start(self):
        # The development page's port is fixed: runs on one machine take turns.
        self._lock = open(os.path.join(tempfile.gettempdir(), f'velmora-e2e-{PORT}.lock'), 'w')
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        owner = self

        class handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.0'

            def _send(self, status, body, content_type, extra=None):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header('Content-Type', content_type)
                self.send_header('Content-Length', str(len(data)))
                self.send_header('Cache-Control', 'no-store')
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = self.path.split('?', 1)[0]
                owner.requests.append((self.headers.get('Host'), path))
                if path in ('/app', '/app/'):
                    self._send(200, owner.page, 'text/html; charset=utf-8', owner.extra_headers)
                elif path in owner.routes:
                    page, extra = owner.routes[path]
                    self._send(200, page, 'text/html; charset=utf-8', extra)
                elif path == '/harness.js':
                    self._send(200, HARNESS_JS, 'text/javascript')
                elif path.startswith('/pages/') and (PAGES / path[len('/pages/'):]).is_file():
                    self._send(200, (PAGES / path[len('/pages/'):]).read_bytes(), 'text/html; charset=utf-8')
                elif path.startswith('/client/') and path.endswith('.js') and '/' not in path[len('/client/'):] \
                        and (CLIENT / path[len('/client/'):]).is_file():
                    self._send(200, (CLIENT / path[len('/client/'):]).read_bytes(), 'text/javascript')
                elif path == '/next':
                    # Bound to the queue of the current launch: a handler still waiting for a page that is gone
                    # must not take the next test's job.
                    jobs = owner.scripts
                    try:
                        job = jobs.get(timeout=20)
                        self._send(200, json.dumps(job), 'application/json')
                    except queue.Empty:
                        self._send(204, b'', 'text/plain')
                elif path == '/download.bin':
                    self._send(200, b'\0' * 64, 'application/octet-stream',
                               {'Content-Disposition': 'attachment; filename="x.bin"'})
                else:
                    self._send(404, 'not found', 'text/plain')

            def do_POST(self):
                length = int(self.headers.get('Content-Length') or 0)
                body = self.rfile.read(length)
                if self.path == '/report':
                    message = json.loads(body)
                    owner.reports.put((message['name'], message.get('value'), self.headers.get('Host')))
                self._send(204, b'', 'text/plain')

            def log_message(self, *args):
                pass

        try:
            for host in (PAGE_HOST, OTHER_HOST):
                server = http.server.ThreadingHTTPServer((host, PORT), handler)
                server.daemon_threads = True
                threading.Thread(target=server.serve_forever, daemon=True).start()
                self._servers.append(server)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers = []
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()

    def serve(self, path, page, headers=None):
        """Serves `page` at `path` (on both hosts) until the test ends."""
        self.routes[path] = (page, dict(headers or {}))

    def wait_report(self, name, timeout=20):
        """The value of the next report with this name; other reports are kept in order of arrival."""
        deadline = time.monotonic() + timeout
        kept = []
        try:
            while True:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f'no report {name!r} within {timeout}s; others: {kept}')
                try:
                    got = self.reports.get(timeout=remaining)
                except queue.Empty:
                    continue
                if got[0] == name:
                    return got[1]
                kept.append(got)
        finally:
            for item in kept:
                self.reports.put(item)

    def drain(self):
        while not self.reports.empty():
            self.reports.get_nowait()
        self.scripts = queue.Queue()


class xvfb:
    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self.process = None
        self.display = None

    def start(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', f'{self.size[0]}x{self.size[1]}x24', '-nolisten',
             'tcp', '-noreset'],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError('Xvfb did not start')
        self.display = ':' + number

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)


class shell_process:
    def __init__(self, binary, display, env=None, args=()):
        self.binary = binary
        self.args = list(args)
        self.display = display
        self.home = tempfile.mkdtemp(prefix='velmora-home-')
        self.extra_env = env or {}
        self.process = None
        self.stdout = b''
        self.stderr = b''

    def start(self):
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'DISPLAY': self.display,
            'HOME': self.home,
            'XDG_RUNTIME_DIR': self.home,
            'XDG_CONFIG_HOME': os.path.join(self.home, '.config'),
            'XDG_DATA_HOME': os.path.join(self.home, '.local/share'),
            'XDG_CACHE_HOME': os.path.join(self.home, '.cache'),
            'LANG': 'C.UTF-8',
            # No session bus: the shell must stay quiet without one.
            'DBUS_SESSION_BUS_ADDRESS': 'disabled:',
        }
        # A sanitizer build reads its options from these; a shell without sanitizers ignores them.
        env.update({name: os.environ[name] for name in SANITIZER_OPTIONS if name in os.environ})
        env.update(self.extra_env)
        self.process = subprocess.Popen([self.binary, *self.args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self._out = threading.Thread(target=self._read, args=('stdout',), daemon=True)
        self._err = threading.Thread(target=self._read, args=('stderr',), daemon=True)
        self._out.start()
        self._err.start()

    def _read(self, which):
        stream = getattr(self.process, which)
        for chunk in iter(lambda: stream.read1(4096), b''):
            setattr(self, which, getattr(self, which) + chunk)

    def wait(self, timeout=15):
        status = self.process.wait(timeout=timeout)
        self._out.join(5)
        self._err.join(5)
        return status

    def running(self):
        return self.process.poll() is None

    def signal(self, number):
        self.process.send_signal(number)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def wait_until(predicate, timeout=10, what=None, interval=0.05):
    """The first true value of predicate(), which is called until it gives one or `timeout` seconds have passed;
    then fails, naming `what` (a text, or a function giving one at that moment) and the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            what = what() if callable(what) else what
            raise AssertionError(f'{what or "the condition"} did not come within {timeout}s (last: {value!r})')
        time.sleep(interval)


def holds_for(predicate, seconds, what=None, interval=0.05):
    """Fails as soon as predicate() stops holding during the next `seconds`. For checks that something does not
    happen: there is no event for "never", so the wait is bounded and short."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if not value:
            raise AssertionError(f'{what or "the condition"} stopped holding (got {value!r})')
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


def rss_kib(pid):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS')


def run(display, *args, check=True):
    result = subprocess.run(list(args), env={**os.environ, 'DISPLAY': display}, capture_output=True, text=True,
                            timeout=30)
    if check and result.returncode != 0:
        raise AssertionError(f'{args} failed: {result.stderr}')
    return result.stdout


class shell_test(unittest.TestCase):
    """One Xvfb and one page server per test class; one shell per test."""

    shell_env = {}
    screen = (1920, 1080)
    # Minimising and maximising need a window manager; openbox is a small one that follows the EWMH rules.
    window_manager = False

    @classmethod
    def setUpClass(cls):
        # Each resource is released by a class cleanup, which also runs when a later step of the set-up fails.
        cls.binary = os.environ.get('VELMORA_SHELL') or str(HERE.parents[1] / 'build/dev/velmora')
        cls.server = page_server()
        cls.server.start()
        cls.addClassCleanup(cls.server.stop)
        cls.x = xvfb(*cls.screen)
        cls.x.start()
        cls.addClassCleanup(cls.x.stop)
        cls.wm = None
        if cls.window_manager:
            cls.wm = subprocess.Popen(['openbox', '--sm-disable'], env={**os.environ, 'DISPLAY': cls.x.display},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.addClassCleanup(lambda: (cls.wm.terminate(), cls.wm.wait(timeout=10)))
            wait_until(lambda: '_NET_SUPPORTING_WM_CHECK(WINDOW)' in run(cls.x.display, 'xprop', '-root', check=False),
                       what='the window manager')

    def setUp(self):
        self.shell = None
        self._decoded = {}
        self.server.drain()
        self.server.extra_headers = {}
        self.server.routes = {}

    def tearDown(self):
        if self.shell:
            self.shell.kill()

    # Starting

    def launch(self, page, env=None, wait_for='ready'):
        """Serves `page` (HTML text, or a file name under pages/) at /app and starts the shell on it."""
        if not page.lstrip().startswith('<'):
            page = (PAGES / page).read_text()
        self.server.page = page
        self.server.scripts = queue.Queue()
        self.shell = shell_process(self.binary, self.x.display, {**self.shell_env, **(env or {})})
        self.shell.start()
        if wait_for:
            return self.server.wait_report(wait_for)
        return None

    def report(self, name, timeout=20):
        return self.server.wait_report(name, timeout)

    _job = 0

    def js(self, code, timeout=20):
        """Evaluates an expression in a page that called serveTests(); awaits a promise; returns its value."""
        shell_test._job += 1
        job = shell_test._job
        self.server.scripts.put({'id': job, 'code': code})
        outcome = self.server.wait_report(f'eval:{job}', timeout)
        if 'thrown' in outcome:
            raise AssertionError(f'{code} threw {outcome["thrown"]}')
        return outcome.get('value')

    def invoke(self, command, args=None):
        """{'ok': value} or {'err': value} of the page's invoke."""
        return self.js(f'invokeResult({json.dumps(command)}, {json.dumps(args or {})})')

    # X11

    def xrun(self, *args, check=True):
        return run(self.x.display, *args, check=check)

    def window_id(self, timeout=10):
        def shown():
            out = self.xrun('xdotool', 'search', '--onlyvisible', '--pid', str(self.shell.process.pid), check=False)
            for wid in out.split():
                if self.xrun('xprop', '-id', wid, 'WM_NAME', check=False).strip().endswith('"Velmora"'):
                    return wid
            return None

        return wait_until(shown, timeout, 'a visible window of the shell')

    def geometry(self, wid):
        """(x, y, width, height) of the X window, from the root's top-left."""
        out = self.xrun('xwininfo', '-id', wid)
        value = lambda key: int(re.search(rf'{key}:\s+(-?\d+)', out).group(1))
        return value('Absolute upper-left X'), value('Absolute upper-left Y'), value('Width'), value('Height')

    def screenshot(self, path):
        self.xrun('import', '-window', 'root', str(path))
        self._decoded.pop(str(path), None)
        return path

    def pixel(self, path, x, y):
        """'srgb(r,g,b)' of a pixel of a screenshot. The image is decoded once, not once per pixel: a test reads
        hundreds of pixels of one shot."""
        key = str(path)
        if key not in self._decoded:
            data = subprocess.run(['convert', key, '-depth', '8', 'ppm:-'], capture_output=True, check=True,
                                  timeout=30).stdout
            # "P6", width, height, largest value, then one whitespace byte before the pixels.
            header = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
            assert header, data[:20]
            self._decoded[key] = (int(header.group(1)), data[header.end():])
        width, pixels = self._decoded[key]
        offset = 3 * (y * width + x)
        return 'srgb({},{},{})'.format(*pixels[offset:offset + 3])

    def wait_for_pixel(self, x, y, colour, timeout=15):
        """A screenshot taken once the pixel shows the colour: the engine paints a while after the page loads."""
        path = pathlib.Path(tempfile.mkdtemp()) / 'screen.png'
        seen = None

        def painted():
            nonlocal seen
            self.screenshot(path)
            seen = self.pixel(path, x, y)
            return seen == colour

        wait_until(painted, timeout, lambda: f'pixel {x},{y} in {colour} (it is {seen})', interval=0.2)
        return path

    def pointer(self):
        """(x, y) of the pointer on the root window."""
        out = self.xrun('xdotool', 'getmouselocation', '--shell')
        values = dict(line.split('=', 1) for line in out.split())
        return int(values['X']), int(values['Y'])

    def move_pointer(self, x, y):
        """Moves the pointer and returns once X has it there. Not xdotool's --sync: it waits for a motion, which never
        comes when the pointer is already in place, and then gives up only after some fifteen seconds."""
        self.xrun('xdotool', 'mousemove', str(x), str(y))
        wait_until(lambda: self.pointer() == (x, y), 5, f'the pointer at {x},{y}')

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.xrun('xdotool', 'click', str(button))

    def exit_status(self, timeout=15):
        return self.shell.wait(timeout)

    def stderr_lines(self, count, timeout=10):
        """The lines of standard error once there are at least `count` of them."""
        wait_until(lambda: self.shell.stderr.count(b'\n') >= count, timeout,
                   lambda: f'{count} lines on standard error (have: {self.shell.stderr!r})')
        return self.shell.stderr.decode(errors='replace').splitlines()

    def assert_quiet(self):
        self.assertEqual(self.shell.stdout, b'', 'the shell printed on standard output')
        self.assertEqual(self.shell.stderr, b'', 'the shell printed on standard error')


def fixture(body, head=''):
    """A fixture page: the harness helpers, then the test's own markup and script."""
    return f'<!doctype html><html><head><meta charset="utf-8"><title>fixture</title>' \
           f'<script src="/harness.js"></script>{head}</head><body>{body}</body></html>'
