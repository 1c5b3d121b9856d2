"""The window main, its page, and how the process starts and ends."""
import os
import re
import pathlib
import signal
import subprocess
import tempfile
import time
import unittest

from harness import fixture, shell_test, OTHER_HOST, PORT

READY = fixture('''
<div id="top" style="position:fixed;left:0;top:0;right:0;height:40px;background:#ff0000"></div>
<div style="position:fixed;left:0;top:40px;right:0;bottom:0;background:#0000ff"></div>
<script>
  addEventListener('load', () => report('ready', {
    width: innerWidth, height: innerHeight, focused: document.hasFocus(),
    bridge: typeof window.__velmoraBridge, ipc: typeof window.ipc}));
</script>''')


class window_main(shell_test):
    def test_opens_1280_by_800_centred_focused_with_the_page_under_the_top_area(self):
        page = self.launch(READY)
        self.assertEqual((page['width'], page['height']), (1280, 800))
        self.assertTrue(page['focused'])

        wid = self.window_id()
        x, y, width, height = self.geometry(wid)
        # The X window is the content plus the client-side resize border on each side.
        border_x, border_y = (width - 1280) // 2, (height - 800) // 2
        self.assertEqual((x + width // 2, y + height // 2), (1920 // 2, 1080 // 2), 'not centred')

        hints = self.xrun('xprop', '-id', wid, 'WM_NORMAL_HINTS')
        minimum = re.search(r'minimum size: (\d+) by (\d+)', hints)
        self.assertIsNotNone(minimum, hints)
        self.assertEqual((int(minimum.group(1)) - 2 * border_x, int(minimum.group(2)) - 2 * border_y), (900, 600))

        self.assertIn('Icon (32 x 32)', self.xrun('xprop', '-id', wid, '_NET_WM_ICON'))
        self.assertIn('"Velmora"', self.xrun('xprop', '-id', wid, 'WM_NAME'))

        left, top = x + border_x, y + border_y
        shot = self.wait_for_pixel(left + 640, top + 400, 'srgb(0,0,255)')
        # The page is drawn from the very top of the window: no title bar, no title text, only the buttons at
        # the right end float over the page.
        for px in range(left + 4, left + 1280 - 160, 37):
            for py in (top + 2, top + 12, top + 24, top + 36):
                self.assertEqual(self.pixel(shot, px, py), 'srgb(255,0,0)', f'not the page at {px},{py}')
        # The window buttons are drawn over the page at the top-right.
        corner = {self.pixel(shot, px, top + 15) for px in range(left + 1280 - 110, left + 1280 - 5)}
        self.assertTrue(any(not c.startswith('srgb(255,0,0)') for c in corner), 'no window buttons')

    def test_close_button_ends_the_process_with_status_0_and_prints_nothing(self):
        self.launch(READY)
        x, y, width, height = self.geometry(self.window_id())
        right, top = x + width - (width - 1280) // 2, y + (height - 800) // 2
        self.click(right - 22, top + 16)
        self.assertEqual(self.exit_status(), 0)
        self.assert_quiet()

    def test_termination_signals_end_the_process_with_status_0(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number):
                self.launch(READY)
                self.shell.signal(number)
                self.assertEqual(self.exit_status(), 0)
                self.assert_quiet()
                self.shell.kill()

    def test_every_navigation_runs_the_page_scripts_again(self):
        # The report is sent before the page leaves: a navigation cancels a fetch still on its way.
        self.launch(fixture('<script>report("ready", typeof __velmoraBridge)'
                            '.then(() => { location.href = "/pages/second.html"; });</script>'))
        self.assertEqual(self.report('second'), {'bridge': 'object', 'ipc': 'object', 'shell': True,
                                                 'label': 'main'})

    def test_another_site_can_be_shown_in_the_window(self):
        self.launch(fixture(f'<script>report("ready").then(() => {{ location.href = '
                            f'"http://{OTHER_HOST}:{PORT}/pages/second.html"; }});</script>'))
        self.assertEqual(self.report('second')['bridge'], 'object')


class page_policies(shell_test):
    def test_local_content_requests_answer_500_asset_not_found(self):
        page = self.launch(fixture('''<script>
          Promise.all(['velmora://localhost/x', 'velmora://localhost/a/b.js?q=1#f'].map(u => fetch(u).then(
              async r => ({status: r.status, type: r.headers.get('Content-Type'), body: await r.text()}),
              e => ({error: String(e)})))).then(r => report('ready', r));
        </script>'''))
        self.assertEqual(page, [
            {'status': 500, 'type': 'text/plain', 'body': 'asset not found: /x'},
            {'status': 500, 'type': 'text/plain', 'body': 'asset not found: /a/b.js'},
        ])

    def test_new_windows_and_downloads_do_nothing(self):
        self.launch(fixture('''
          <a id="blank" href="/pages/second.html" target="_blank">blank</a>
          <a id="download" href="/download.bin" download>download</a>
          <a id="attachment" href="/download.bin">attachment</a>
          <script>
            addEventListener('load', async () => {
              const opened = window.open('/pages/second.html');
              for (const id of ['blank', 'download', 'attachment']) document.getElementById(id).click();
              // A refused navigation or download leaves nothing to wait on: a bounded while in which one that
              // went through would have taken the page away.
              await new Promise(r => setTimeout(r, 1500));
              // Repeated: a report sent while a refused navigation is being torn down may be cancelled with it.
              setInterval(() => report('ready', {opened: opened === null, still: location.pathname}), 300);
            });
          </script>'''), wait_for=None)
        self.assertEqual(self.report('ready'), {'opened': True, 'still': '/app'})
        with self.assertRaises(AssertionError):
            self.report('second', timeout=1)
        visible = self.xrun('xdotool', 'search', '--onlyvisible', '--pid', str(self.shell.process.pid), check=False)
        self.assertEqual(len(visible.split()), 1, 'a second window opened')
        saved = [p for p in pathlib.Path(self.shell.home).rglob('*') if p.name.startswith(('x.bin', 'download'))]
        self.assertEqual(saved, [])


class launch_failures(unittest.TestCase):
    def run_binary(self, binary, env):
        return subprocess.run([binary], env=env, capture_output=True, timeout=30)

    def test_a_window_that_cannot_be_created_at_launch_ends_with_101(self):
        from harness import xvfb
        x = xvfb()
        x.start()
        try:
            home = tempfile.mkdtemp()
            result = self.run_binary(os.environ['VELMORA_MISCONFIGURED_SHELL'],
                                     {'DISPLAY': x.display, 'HOME': home, 'PATH': '/usr/bin:/bin',
                                      'DBUS_SESSION_BUS_ADDRESS': 'disabled:'})
        finally:
            x.stop()
        self.assertEqual(result.returncode, 101)
        self.assertEqual(result.stdout, b'')
        report = result.stderr.decode()
        self.assertIn("thread 'main'", report)
        self.assertIn('Failed to setup app: a webview with label `main` already exists', report)

    def test_no_display_is_a_fatal_error(self):
        binary = os.environ.get('VELMORA_SHELL') or str(pathlib.Path(__file__).parents[2] / 'build/dev/velmora')
        result = self.run_binary(binary, {'HOME': tempfile.mkdtemp(), 'PATH': '/usr/bin:/bin'})
        self.assertEqual(result.returncode, 101)
        self.assertIn('error while running the Velmora application', result.stderr.decode())


if __name__ == '__main__':
    unittest.main()
