"""Keys reach the page once; the site's data outlives the process."""
import os
import pathlib
import shutil
import tempfile
import time
import unittest

from harness import fixture, shell_test

KEY_COUNTER = '''<script>
  window.downs = 0;
  addEventListener('keydown', e => { window.downs++; if (HANDLE && e.key === 'x') e.preventDefault(); });
  serveTests();
  addEventListener('load', () => report('ready'));
</script>'''


class keys(shell_test):
    def test_one_press_is_one_keydown_whether_or_not_the_page_handles_it(self):
        for handled in (False, True):
            with self.subTest(handled=handled):
                self.launch(fixture(KEY_COUNTER.replace('HANDLE', 'true' if handled else 'false')))
                wid = self.window_id()
                self.xrun('xdotool', 'windowfocus', '--sync', wid)
                self.xrun('xdotool', 'key', '--window', wid, 'x')
                # Waiting to see that nothing more comes: a re-sent key used to arrive within milliseconds.
                deadline = time.monotonic() + 10
                while self.js('downs') < 1 and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(1.5)
                self.assertEqual(self.js('downs'), 1)
                # A key no one handles costs nothing afterwards: the shell is idle again.
                ticks = lambda: sum(int(v) for v in pathlib.Path(f'/proc/{self.shell.process.pid}/stat')
                                    .read_text().rsplit(')', 1)[1].split()[11:13])
                before = ticks()
                time.sleep(1)
                self.assertLess(ticks() - before, 20, 'the shell stays busy after one key press')
                self.shell.kill()


STORAGE_PAGE = '''<script>
  (async () => {
    const params = new URLSearchParams(location.search);
    const open = () => new Promise((resolve, reject) => {
      const request = indexedDB.open('velmora-test', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('records');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const db = await open();
    const read = () => new Promise(resolve => {
      const get = db.transaction('records').objectStore('records').get('kept');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => resolve('error');
    });
    const found = {cookie: document.cookie, local: localStorage.getItem('kept'), indexed: await read()};
    if (!found.cookie) {
      document.cookie = 'session=abc123; max-age=86400; path=/';
      localStorage.setItem('kept', 'local-value');
      await new Promise(resolve => {
        const tx = db.transaction('records', 'readwrite');
        tx.objectStore('records').put('indexed-value', 'kept');
        tx.oncomplete = resolve;
      });
    }
    report('ready', found);
  })();
</script>'''


class storage(shell_test):
    def test_cookies_local_storage_and_indexed_db_survive_a_restart(self):
        home = tempfile.mkdtemp(prefix='velmora-home-')
        self.addCleanup(shutil.rmtree, home, True)
        env = {'HOME': home, 'XDG_DATA_HOME': os.path.join(home, 'data'), 'XDG_CACHE_HOME': os.path.join(home, 'cache')}
        first = self.launch(fixture(STORAGE_PAGE), env=env)
        self.assertEqual(first, {'cookie': '', 'local': None, 'indexed': None})
        self.shell.signal(15)
        self.assertEqual(self.exit_status(), 0)
        second = self.launch(fixture(STORAGE_PAGE), env=env)
        self.assertEqual(second, {'cookie': 'session=abc123', 'local': 'local-value', 'indexed': 'indexed-value'})
        # Under the application's own folders, named by its identifier.
        self.assertTrue(os.path.isfile(os.path.join(home, 'data', 'example.velmora.desktop', 'cookies.sqlite')))


if __name__ == '__main__':
    unittest.main()
