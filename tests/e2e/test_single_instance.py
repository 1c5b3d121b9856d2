"""One shell per user and data folder: a later launch shows the running window and leaves the site's data alone."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import fixture, shell_process, shell_test, wait_until

# Writes a cookie, a localStorage item and an IndexedDB record named by a tag, and reads every one back.
STORE = fixture('''<script>
  let db;
  const open = () => new Promise((resolve, reject) => {
    const request = indexedDB.open('velmora-test', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('records');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const finished = tx => new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(String(tx.error));
  });
  window.writeAll = async tag => {
    document.cookie = `${tag}=c-${tag}; max-age=86400; path=/`;
    localStorage.setItem(tag, 'l-' + tag);
    const tx = db.transaction('records', 'readwrite');
    tx.objectStore('records').put('i-' + tag, tag);
    await finished(tx);
    return 'written';
  };
  window.readAll = async () => {
    const tx = db.transaction('records');
    const keys = tx.objectStore('records').getAllKeys(), values = tx.objectStore('records').getAll();
    await finished(tx);
    const indexed = Object.fromEntries(keys.result.map((key, i) => [key, values.result[i]]));
    const local = Object.fromEntries(Object.keys(localStorage).sort().map(key => [key, localStorage.getItem(key)]));
    return {cookie: document.cookie.split('; ').filter(Boolean).sort(), local, indexed};
  };
  (async () => {
    try { db = await open(); report('ready', await readAll()); } catch (e) { report('ready', {error: String(e)}); }
    serveTests();
  })();
</script>''')

EMPTY = {'cookie': [], 'local': {}, 'indexed': {}}


def stored(*tags):
    return {'cookie': sorted(f'{tag}=c-{tag}' for tag in tags), 'local': {tag: f'l-{tag}' for tag in tags},
            'indexed': {tag: f'i-{tag}' for tag in tags}}


class second_launch(shell_test):
    # Minimising and focus need a window manager.
    window_manager = True

    def setUp(self):
        super().setUp()
        home = tempfile.mkdtemp(prefix='velmora-home-')
        self.addCleanup(shutil.rmtree, home, True)
        self.env = {'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'),
                    'XDG_CACHE_HOME': os.path.join(home, 'cache'), 'XDG_CONFIG_HOME': os.path.join(home, 'config')}

    def start_another(self, env=None):
        """A launch with the same home, the page already being served."""
        other = shell_process(self.binary, self.x.display, {**self.env, **(env or {})})
        self.addCleanup(other.kill)
        other.start()
        return other

    def shell_windows(self):
        return self.xrun('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$', check=False).split()

    def page_loads(self):
        return sum(1 for _, path in self.server.requests if path in ('/app', '/app/'))

    def restart_and_read(self):
        self.shell.signal(signal.SIGTERM)
        self.assertEqual(self.exit_status(), 0)
        return self.launch(STORE, env=self.env)

    def test_a_second_launch_presents_the_running_window_and_exits_0(self):
        self.assertEqual(self.launch(STORE, env=self.env), EMPTY)
        self.assertEqual(self.js('writeAll("before")'), 'written')
        wid = self.window_id()
        # A launcher's startup id is passed on to the running window.
        for minimised, startup_id in ((False, None), (True, None), (True, 'launcher-7-host-velmora-1_TIME0')):
            with self.subTest(minimised=minimised, startup_id=startup_id):
                if minimised:
                    self.assertEqual(self.invoke('plugin:window|minimize'), {'ok': None})
                    wait_until(lambda: self.invoke('plugin:window|is_minimized') == {'ok': True}, 5, 'minimised')
                loads = self.page_loads()
                second = self.start_another({'DESKTOP_STARTUP_ID': startup_id} if startup_id else {})
                self.assertEqual(second.wait(timeout=10), 0)
                self.assertEqual((second.stdout, second.stderr), (b'', b''))
                wait_until(lambda: self.xrun('xdotool', 'getactivewindow', check=False).strip() == wid, 5,
                           'the first window focused')
                self.assertEqual(self.invoke('plugin:window|is_minimized'), {'ok': False})
                self.assertEqual(self.shell_windows(), [wid])
                # No web context: the second launch never asked for the page.
                self.assertEqual(self.page_loads(), loads)
                self.assertTrue(self.shell.running())
        self.assertEqual(self.js('writeAll("after")'), 'written')
        self.assertEqual(self.js('readAll()'), stored('before', 'after'))
        self.assertEqual(self.restart_and_read(), stored('before', 'after'))
        self.assert_quiet()

    def test_a_killed_first_launch_leaves_no_lock_behind(self):
        self.assertEqual(self.launch(STORE, env=self.env), EMPTY)
        self.assertEqual(self.js('writeAll("before")'), 'written')
        self.shell.signal(signal.SIGKILL)
        self.shell.wait()
        found = self.launch(STORE, env=self.env)
        # The cookie and the finished IndexedDB transaction were committed before the kill.
        self.assertEqual((found['cookie'], found['indexed']), (['before=c-before'], {'before': 'i-before'}))
        self.assertEqual(len(self.shell_windows()), 1)
        self.assertEqual(self.js('writeAll("after")'), 'written')
        self.assertEqual(self.restart_and_read()['indexed'], {'before': 'i-before', 'after': 'i-after'})

    def test_launches_at_the_same_instant_make_one_window_with_a_session_bus_too(self):
        bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(timeout=10)))
        env = {'DBUS_SESSION_BUS_ADDRESS': bus.stdout.readline().strip()}
        self.server.page = STORE
        loads = self.page_loads()
        launches = [self.start_another(env) for _ in range(3)]
        wait_until(lambda: sum(not launch.running() for launch in launches) == 2, 15, 'two launches leaving')
        survivors = [launch for launch in launches if launch.running()]
        self.assertEqual(len(survivors), 1)
        self.assertEqual([launch.wait() for launch in launches if launch not in survivors], [0, 0])
        self.shell = survivors[0]
        self.assertEqual(self.report('ready'), EMPTY)
        self.assertEqual(self.js('writeAll("only")'), 'written')
        self.assertEqual(len(self.shell_windows()), 1)
        self.assertEqual(self.page_loads(), loads + 1)
        self.assertEqual(self.restart_and_read(), stored('only'))
        for launch in launches:
            self.assertEqual((launch.stdout, launch.stderr), (b'', b''))

    def test_a_launch_gives_up_on_a_first_launch_that_does_not_answer(self):
        self.launch(STORE, env=self.env)
        self.shell.signal(signal.SIGSTOP)
        try:
            second = self.start_another()
            self.assertEqual(second.wait(timeout=20), 1)
        finally:
            self.shell.signal(signal.SIGCONT)
        self.assertEqual(second.stdout, b'')
        self.assertEqual(second.stderr.decode(), 'Velmora is already running but did not answer within 5 seconds; '
                                                 'not starting another instance\n')
        # The stopped launch carries on as it was.
        self.assertEqual(self.js('writeAll("after")'), 'written')
        self.assertEqual(len(self.shell_windows()), 1)


if __name__ == '__main__':
    unittest.main()
