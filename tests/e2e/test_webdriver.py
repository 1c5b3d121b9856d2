"""WebDriver clients drive the shell through the engine's own driver, WebKitWebDriver, as the web app's developers
run their tests: the session starts the shell itself and drives its main window, bridge and all."""
import ctypes
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

try:
    from selenium import webdriver
    from selenium.common.exceptions import SessionNotCreatedException, WebDriverException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    # Debian's client lives with the system's interpreter: the tests run there when another one started them.
    if sys.executable != '/usr/bin/python3' and os.path.exists('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3', *sys.orig_argv[1:]])
    raise

from harness import PAGE_HOST, PORT, SANITIZER_OPTIONS, fixture, shell_test, wait_until

PAGE = fixture('<button id="go" onclick="this.textContent = \'clicked\'">go</button><input id="field">',
               '<style>body { background: rgb(0, 128, 255); }</style>')
BLUE = 'srgb(0,128,255)'
# What the page does through the bridge: the same commands answer, and the same ones are refused.
ASK_BRIDGE = """
const done = arguments[arguments.length - 1];
const ask = cmd => window.__velmoraBridge.invoke(cmd).then(v => ({ok: v}), e => ({err: String(e)}));
Promise.all([ask('plugin:app|version'), ask('plugin:webview|print')]).then(done);
"""

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_CONT, PTRACE_SEIZE, PTRACE_LISTEN = 7, 0x4206, 0x4208
WAIT_ALL = 0x40000000  # __WALL


class exit_watch:
    """The exit status of a process the driver started: its tracer hears of its end as its parent does. The watch
    lets every signal through and changes nothing else."""

    def __init__(self, pid):
        self.pid = pid
        self.status = None
        self._error = None
        self._attached = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._attached.wait(5)
        if self._error:
            raise OSError(self._error, f'cannot watch process {pid}: {os.strerror(self._error)}')

    def _run(self):
        # Every later ptrace call must come from the thread that attached.
        if libc.ptrace(PTRACE_SEIZE, self.pid, None, None) != 0:
            self._error = ctypes.get_errno()
            self._attached.set()
            return
        self._attached.set()
        while True:
            _, status = os.waitpid(self.pid, WAIT_ALL)
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                self.status = os.waitstatus_to_exitcode(status)
                return
            if status >> 16:  # a group stop: the program stays stopped as it would untraced
                libc.ptrace(PTRACE_LISTEN, self.pid, None, None)
            else:
                libc.ptrace(PTRACE_CONT, self.pid, None, ctypes.c_void_p(os.WSTOPSIG(status)))

    def wait(self, timeout=15):
        self._thread.join(timeout)
        return self.status


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class webdriver_session(shell_test):
    def start_driver(self, automation):
        """WebKitWebDriver with the shell's environment; the driver hands its own to the shell it starts."""
        home = tempfile.mkdtemp(prefix='velmora-home-')
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'DISPLAY': self.x.display,
            'HOME': home,
            'XDG_RUNTIME_DIR': home,
            'LANG': 'C.UTF-8',
            'DBUS_SESSION_BUS_ADDRESS': 'disabled:',
        }
        env.update({name: os.environ[name] for name in SANITIZER_OPTIONS if name in os.environ})
        if automation is not None:
            env['VELMORA_AUTOMATION'] = automation
        port = free_port()
        driver = subprocess.Popen(['WebKitWebDriver', f'--port={port}'], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_driver, driver)

        def listening():
            with socket.socket() as s:
                return s.connect_ex(('127.0.0.1', port)) == 0

        wait_until(listening, 10, 'the driver listening')
        return driver, f'http://127.0.0.1:{port}'

    def stop_driver(self, driver):
        for pid in self.children(driver.pid):
            os.kill(pid, signal.SIGKILL)
        driver.kill()
        driver.wait()

    @staticmethod
    def children(pid):
        found = []
        for entry in pathlib.Path('/proc').iterdir():
            try:
                stat = (entry / 'stat').read_text()
            except (OSError, ValueError):
                continue
            # The parent is the second field after the command, which is in parentheses and may hold spaces.
            if entry.name.isdigit() and int(stat[stat.rindex(')') + 2:].split()[1]) == pid:
                found.append(int(entry.name))
        return found

    def options(self):
        options = Options()
        options.binary_location = self.binary
        # The driver matches this against the name the shell gives the session.
        options.set_capability('browserName', 'Velmora')
        return options

    def shell_windows(self, pid):
        out = self.xrun('xdotool', 'search', '--onlyvisible', '--pid', str(pid), check=False)
        return [wid for wid in out.split()
                if self.xrun('xprop', '-id', wid, 'WM_NAME', check=False).strip().endswith('"Velmora"')]

    def test_a_session_drives_the_shells_main_window_and_ends_it(self):
        self.server.page = PAGE
        driver, url = self.start_driver('true')
        session = webdriver.Remote(command_executor=url, options=self.options())
        try:
            self.assertEqual(session.capabilities['browserName'], 'Velmora')
            (shell,) = self.children(driver.pid)
            self.assertEqual(os.readlink(f'/proc/{shell}/exe'), os.path.realpath(self.binary))
            watch = exit_watch(shell)

            session.get(f'http://{PAGE_HOST}:{PORT}/app')
            button = session.find_element(By.ID, 'go')
            button.click()
            self.assertEqual(button.text, 'clicked')
            field = session.find_element(By.ID, 'field')
            field.send_keys('typed by a driver')
            self.assertEqual(field.get_property('value'), 'typed by a driver')
            version, refused = session.execute_async_script(ASK_BRIDGE)
            self.assertEqual(version, {'ok': '1.0.0'})
            self.assertIn('err', refused)

            shot = pathlib.Path(tempfile.mkdtemp()) / 'shot.png'
            shot.write_bytes(session.get_screenshot_as_png())
            self.assertEqual(self.pixel(shot, 5, 5), BLUE)

            (window,) = wait_until(lambda: self.shell_windows(shell), 10, 'the shell window')
            rect = session.get_window_rect()
            self.assertEqual((rect['width'], rect['height']), (1280, 800))
            # The X window is the content plus the client-side resize border on each side.
            _, _, width, height = self.geometry(window)
            border_x, border_y = (width - 1280) // 2, (height - 800) // 2

            def content():
                x, y, width, height = self.geometry(window)
                return x + border_x, y + border_y, width - 2 * border_x, height - 2 * border_y

            for asked, got in (((10, 20, 1000, 700), (10, 20, 1000, 700)),
                               ((30, 40, 500, 300), (30, 40, 900, 600))):  # never below the minimum size
                with self.subTest(asked=asked):
                    rect = session.set_window_rect(*asked)
                    self.assertEqual((rect['x'], rect['y'], rect['width'], rect['height']), got)
                    wait_until(lambda: content() == got, 10, lambda: f'the window at {got} (it is at {content()})')
            # Another browsing context is the engine's error, and no second window opens.
            with self.assertRaisesRegex(WebDriverException, 'failed to create a new browsing context'):
                session.switch_to.new_window('window')
            self.assertEqual(self.shell_windows(shell), [window])
        except BaseException:
            session.quit()
            raise
        session.quit()
        self.assertEqual(watch.wait(), 0, 'the shell ends with the session, exit status 0')

    def test_without_the_switch_no_session_and_no_window(self):
        self.server.page = PAGE
        for value in (None, 'True', '1', 'true '):
            with self.subTest(VELMORA_AUTOMATION=value):
                driver, url = self.start_driver(value)
                with self.assertRaises(SessionNotCreatedException):
                    webdriver.Remote(command_executor=url, options=self.options())
                wait_until(lambda: not self.children(driver.pid), 10, 'the driver ending the shell it started')
                self.assertEqual(self.xrun('xdotool', 'search', '--onlyvisible', '--name', 'Velmora', check=False),
                                 '')


if __name__ == '__main__':
    unittest.main()
