"""The shell's processor time after one input event in the real shell, for a page that listens for the window's
built-in events: nothing the shell does for a pointer move or a key press may keep its process tree busy."""
import os
import time
import unittest

from harness import fixture, shell_test, wait_until

PAGE = fixture('''<p id="state">starting</p>
<script type="module">
  import { getCurrentWindow } from '/client/velmora.js';
  const win = getCurrentWindow();
  let heard = 0;
  const handler = () => { document.getElementById('state').textContent = `heard ${++heard}`; };
  await win.onResized(handler);
  await win.onMoved(handler);
  await win.onFocusChanged(handler);
  await win.onThemeChanged(handler);
  await win.onScaleChanged(handler);
  report('ready', document.documentElement.scrollHeight <= innerHeight);
</script>''')

# The most the whole tree may use in the seconds after each input: a quiet shell uses a few hundredths of a second
# there, a shell that keeps the engine busy after every input uses seconds.
BOUND = 0.4


def tree_seconds(root):
    """User and system time so far of a process and all its descendants."""
    pids, total = [root], 0
    while pids:
        pid = pids.pop()
        try:
            for task in os.listdir(f'/proc/{pid}/task'):
                with open(f'/proc/{pid}/task/{task}/children') as children:
                    pids += [int(child) for child in children.read().split()]
            with open(f'/proc/{pid}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / os.sysconf('SC_CLK_TCK')


class idle_after_input(shell_test):
    def used_over(self, seconds):
        pid = self.shell.process.pid
        before = tree_seconds(pid)
        time.sleep(seconds)
        return tree_seconds(pid) - before

    def test_pointer_move_and_key_press_leave_the_tree_quiet(self):
        # A document that fits the window: the engine's own overlay scroll bar, shown on a pointer move over a
        # document that scrolls, is the engine's cost and not the shell's.
        self.assertTrue(self.launch(PAGE), 'the fixture page scrolls')
        wid = self.window_id()
        x, y, width, height = self.geometry(wid)
        self.move_pointer(x + width // 4, y + height // 4)
        # Start-up done: the tree has settled before anything is measured.
        wait_until(lambda: self.used_over(0.5) < 0.05, 30, 'the shell and the engine at rest')
        # The engine's animations after a pointer move run for about six seconds.
        for what, act, seconds in (('a pointer move', lambda: self.move_pointer(x + width // 2, y + height // 2), 6),
                                   ('a key press', lambda: self.xrun('xdotool', 'key', 'a'), 3)):
            with self.subTest(what):
                act()
                used = self.used_over(seconds)
                self.assertLess(used, BOUND, f'the shell\'s process tree used {used:.2f} s of processor time in the '
                                             f'{seconds} s after {what}')


if __name__ == '__main__':
    unittest.main()
