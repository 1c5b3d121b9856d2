"""Images and resource ids in the real shell: made by the page, read back whole, and released."""
import unittest

from harness import BLOCK_SCHEME, fixture, shell_test

DRIVEN = fixture('<script>addEventListener("load", () => { report("ready"); serveTests(); });</script>')

# Blocks the ipc scheme, so the page moves to the message road for good.
ROADS = {'main': {}, 'fallback': {'Content-Security-Policy': BLOCK_SCHEME}}

# Makes an image of `side` by `side` from a pattern that uses every byte value, asks for its pixels back and checks
# them in the page, so that only a summary travels to the test.
ROUND_TRIP = '''(async () => {
  const side = %d;
  const pixels = new Array(side * side * 4);
  for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 7 + (i >> 10)) %% 256;
  const made = await invokeResult("plugin:image|new", {rgba: pixels, width: side, height: side});
  if (!("ok" in made)) return {made};
  const back = await invokeResult("plugin:image|rgba", {rid: made.ok});
  if (!("ok" in back)) return {back};
  let mismatches = 0;
  for (let i = 0; i < pixels.length; i++) if (back.ok[i] !== pixels[i]) mismatches++;
  const size = await invokeResult("plugin:image|size", {rid: made.ok});
  return {isArray: Array.isArray(back.ok), length: back.ok.length, mismatches, size};
})()'''


class images(shell_test):
    def on_each_road(self, check):
        for road, headers in ROADS.items():
            with self.subTest(road=road):
                self.server.extra_headers = headers
                try:
                    self.launch(DRIVEN)
                    check()
                    self.assert_quiet()
                finally:
                    self.shell.kill()

    def test_an_image_without_pixels_keeps_its_size_and_is_closed_once(self):
        def check():
            made = self.invoke('plugin:image|new', {'rgba': [], 'width': 3, 'height': 5})
            self.assertIn('ok', made)
            rid = made['ok']
            self.assertEqual(self.invoke('plugin:image|size', {'rid': rid}), {'ok': {'width': 3, 'height': 5}})
            self.assertEqual(self.invoke('plugin:image|rgba', {'rid': rid}), {'ok': []})
            self.assertEqual(self.invoke('plugin:resources|close', {'rid': rid}), {'ok': None})
            invalid = {'err': f'The resource id {rid} is invalid.'}
            self.assertEqual(self.invoke('plugin:resources|close', {'rid': rid}), invalid)
            self.assertEqual(self.invoke('plugin:image|size', {'rid': rid}), invalid)
        self.on_each_road(check)

    def test_pixels_round_trip_exactly(self):
        def check():
            result = self.js(ROUND_TRIP % 256, timeout=60)
            self.assertEqual(result, {'isArray': True, 'length': 256 * 256 * 4, 'mismatches': 0,
                                      'size': {'ok': {'width': 256, 'height': 256}}})
        self.on_each_road(check)

    def test_a_megapixel_image_arrives_whole(self):
        def check():
            result = self.js(ROUND_TRIP % 1024, timeout=120)
            self.assertEqual(result, {'isArray': True, 'length': 4 * 1024 * 1024, 'mismatches': 0,
                                      'size': {'ok': {'width': 1024, 'height': 1024}}})
        self.on_each_road(check)

    def test_the_image_commands_answer_their_own_failures(self):
        self.launch(DRIVEN)
        from_bytes = self.js('invokeResult("plugin:image|from_bytes")')
        self.assertEqual(from_bytes, {'err': 'reading an image from encoded bytes is only supported when ICO or PNG '
                                             'decoding is built in'})
        # Not even a bytes payload is read.
        self.assertEqual(self.js('invokeResult("plugin:image|from_bytes", new Uint8Array([137, 80]).buffer)'),
                         from_bytes)
        self.assertEqual(self.invoke('plugin:image|from_path', {'path': '/tmp/a.png'}),
                         {'err': 'reading an image from a file path is only supported when ICO or PNG decoding is '
                                 'built in'})
        self.assertEqual(self.invoke('plugin:image|new', {'rgba': [256], 'width': 1, 'height': 1}),
                         {'err': 'invalid args `rgba` for command `new`: number 256 is out of range for a byte '
                                 '(0 to 255)'})
        self.assertEqual(self.invoke('plugin:image|rgba', {'rid': 4294967296}),
                         {'err': 'invalid args `rid` for command `rgba`: number 4294967296 is out of range for an '
                                 'unsigned 32-bit integer'})
        self.assertEqual(self.invoke('plugin:resources|close', {'rid': -1}),
                         {'err': 'invalid args `rid` for command `close`: number -1 is out of range for an unsigned '
                                 '32-bit integer'})
        self.assert_quiet()


if __name__ == '__main__':
    unittest.main()
