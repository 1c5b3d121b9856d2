#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ from cases of the unit tests, laid out as each target reads its input.

Targets that read structured input use libFuzzer's FuzzedDataProvider: strings are taken from the front (a
backslash escapes a backslash, a backslash before anything else ends the string), integers and booleans from the
back. `provider` builds such inputs. Run it again after changing a target's input layout."""

import hashlib
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
KEY = "v3L.m0r4-K3y&Z85+q!w"


class provider:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order they are consumed

    def string(self, text, max_length):
        raw = text.encode() if isinstance(text, str) else text
        self.front += raw.replace(b"\\", b"\\\\")
        if len(raw) < max_length:
            self.front += b"\\x"
        return self

    def integer(self, value, size_bytes):
        for shift in reversed(range(size_bytes)):
            self.back.append((value >> (8 * shift)) & 0xFF)
        return self

    def byte(self, value):
        return self.integer(value, 1)

    def boolean(self, value):
        return self.byte(1 if value else 0)

    def done(self, rest=b""):
        rest = rest.encode() if isinstance(rest, str) else rest
        return bytes(self.front) + rest + bytes(reversed(self.back))


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed in seeds:
        seed = seed.encode() if isinstance(seed, str) else seed
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed)


HEADER_NAMES = ["Content-Type", "Velmora-Invoke-Key", "Origin", "Velmora-Callback", "Velmora-Error",
                "velmora-invoke-key", "origin", "Velmora-Channel-Id", "content-type", "Velmora-Response"]


def scheme_request(method_is_post, path, headers, body):
    p = provider()
    p.boolean(method_is_post)
    if not method_is_post:
        p.string("OPTIONS", 8)
    p.string(path, 64)
    p.byte(len(headers))
    for name, value in headers:
        p.boolean(True)
        p.byte(HEADER_NAMES.index(name))
        if value is None:  # the target's own well-formed value for the header
            p.byte(0)
        else:
            p.byte(1)
            p.string(value, 64)
    return p.done(body)


good_headers = [("Content-Type", None), ("Velmora-Invoke-Key", None), ("Origin", None),
                ("Velmora-Callback", "1"), ("Velmora-Error", "2")]
write("scheme_request", [
    scheme_request(True, "plugin%3Awindow%7Cminimize", good_headers, '{"a":1}'),
    scheme_request(True, "plugin%3Aapp%7Cversion", good_headers, ""),
    scheme_request(True, "x", good_headers[1:], b"\x00\x01\x02"),
    scheme_request(True, "x", [("Content-Type", "application/json"), ("Velmora-Invoke-Key", None)], "{"),
    scheme_request(True, "x", [("Content-Type", "text/plain"), ("Velmora-Invoke-Key", None), ("Origin", None)], ""),
    scheme_request(True, "x", [("Velmora-Invoke-Key", None), ("Origin", "not a url")], ""),
    scheme_request(True, "%F0%9F", good_headers[:3] + [("Velmora-Callback", "4294967296")], "[]"),
    scheme_request(False, "x", [], ""),
])

message = {"cmd": "plugin:app|version", "callback": 1, "error": 2, "payload": {"a": 1}, "__velmoraInvokeKey": KEY}
write("fallback_message", [
    json.dumps(message),
    json.dumps(dict(message, options={"headers": {"X-One": "1", "x-two": "a b"}, "customProtocolIpcBlocked": True})),
    json.dumps(dict(message, options=None)),
    json.dumps({"cmd": "x", "callback": 4294967295, "error": 0, "payload": None, "__velmoraInvokeKey": KEY}),
    json.dumps(message)[:-10],
    '{"__velmoraInvokeKey":"' + KEY + '\x01"}',
    json.dumps(dict(message, callback=1.5)),
    json.dumps(dict(message, cmd=3)),
    "[]",
])


def arguments(command, key, raw, payload):
    p = provider().string(command, 16).string(key, 16).byte(0 if raw else 1)
    return p.done(payload)


write("arguments", [
    arguments("minimize", "label", False, '{"label":"main"}'),
    arguments("set_size", "width", False, '{"width":800.5}'),
    arguments("set_size", "width", False, '{"width":-1}'),
    arguments("set_size", "width", False, '{"width":4294967296}'),
    arguments("set_size", "width", False, '{"width":1e300}'),
    arguments("listen", "names", False, '{"names":["a","b",3]}'),
    arguments("listen", "flag", False, '{"flag":true,"x":null}'),
    arguments("listen", "", False, '{"":1}'),
    arguments("upload", "data", True, b"\x00\xff"),
    arguments("x", "k", False, '[1,2]'),
])

write("channel", ["__CHANNEL__:0", "__CHANNEL__:4294967295", "__CHANNEL__:4294967296", "__CHANNEL__:+7",
                  "__CHANNEL__:", "__CHANNEL__:1a", '"__CHANNEL__:12"', "12", "__channel__:1", "__CHANNEL__:\xff"])


def reply(longest, callback, text):
    return provider().integer(longest, 2).integer(callback, 4).done(text)


write("reply", [
    reply(0, 1, '{"a":[1,2.5,"x\\u2028y"],"b":null}'),
    reply(40000, 7, "[" + ",".join(str(i) for i in range(3000)) + "]"),
    reply(10, 7, '{"k":"' + "a'\\\\b\\n" * 2000 + '"}'),
    reply(0, 0, "it's a \\ text\r\n\xe2\x80\xa8"),
    reply(0, 0, b"\xff\xfe\x00"),
    reply(0, 0, "-0.0"),
])


def url_input(base, text):
    p = provider()
    p.boolean(base is not None)
    if base is not None:
        p.string(base, 64)
    return p.done(text)


write("url", [
    url_input(None, "https://app.velmora.example/app"),
    url_input(None, "HTTPS://App.Velmora.EXAMPLE:0443/app?x#y"),
    url_input(None, "http://0x7f.1:38080/app"),
    url_input(None, "http://[0:0::1]:80/"),
    url_input(None, "blob:https://h:443/0a1b"),
    url_input(None, "velmora://LocalHost:7/a/../b?q#f"),
    url_input(None, "file:///home/user/index.html"),
    url_input(None, "http://B\u00fccher.example/"),
    url_input(None, "http://xn--zca.example/"),
    url_input(None, "http://\u05d0.a0/"),
    url_input("http://example.org/foo/bar", "../baz?q#h"),
    url_input("about:blank", "#x"),
    url_input(None, "non-spec:/.//p"),
    url_input(None, "data:text/html,hi"),
])


def pattern_input(ignore_case, constructor, text):
    return provider().boolean(ignore_case).string(constructor, 128).done(text)


write("url_pattern", [
    pattern_input(False, "https://app.velmora.example/*", "https://app.velmora.example/app?x#y"),
    pattern_input(False, "https://*.example.com/:id(\\d+)", "https://a.example.com/12"),
    pattern_input(True, "http{s}?://:host/(a|b)*", "HTTP://x/ab"),
    pattern_input(False, "***:*******************+r/", "https://er/"),
    pattern_input(False, "/:first/*", "https://example.com/a/b"),
    pattern_input(False, "https://example.com/{x}?#(?<n>a)", "https://example.com/#a"),
    pattern_input(False, "file:///*.html", "file:///index.html"),
])


def glob_input(pattern, label):
    return provider().string(pattern, 64).done(label)


write("glob", [glob_input(p, l) for p, l in [
    ("main", "main"), ("main", "Main"), ("*", ""), ("m?in", "main"), ("[!a-z]*", "Main"), ("[]a]", "]"),
    ("fen\u00eatre/*", "fen\u00eatre/\u2202"), ("?", "\xf0\x9f\x98"), ("??", "\xc0\xaf"), ("\\*", "\\x"),
    ("a*b*c*d*e*f", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
]])


def paths_input(paths):
    p = provider().byte(len(paths) - 1)
    for path in paths:
        p.string(path, 48)
    return p.done()


write("path_ops", [paths_input(p) for p in [
    ["/a/b/../c/./d"], ["a//b/", "../c", "/d"], [".."], ["", ""], ["/"], ["file.tar.gz", ".gz"], [".bashrc"],
    ["../../etc/passwd"], ["/foo/bar/", "baz"], ["a/..", "..", "..", "."], ["XDG_DESKTOP_DIR=\"$HOME/Desktop\""],
]])

write("image", [
    json.dumps({"rgba": [255, 0, 0, 255], "width": 1, "height": 1}),
    json.dumps({"rgba": [0] * 16, "width": 2, "height": 2}),
    json.dumps({"rgba": [0, 1, 2], "width": 4294967295, "height": 4294967295}),
    json.dumps([137, 80, 78, 71]),
    json.dumps([[0, 0, 0, 0], 1, 1]),
    json.dumps([1, 256]),
    json.dumps("/usr/share/icons/app.png"),
    json.dumps(42),
    json.dumps({"rgba": [], "width": 0, "height": 0}),
])

write("shortcut", ["CmdOrCtrl+Shift+S", "ctrl + alt + delete", "F5", "Cmd+Ctrl+Alt+Shift+A", "Ctrl++", "Cmd+Plus",
                   "Cmd+NumpadAdd", "AudioVolumeUp", "Ctrl+ +A", "A+Ctrl", "CommandOrControl+A", "Super+ArrowLeft",
                   "Alt+Option+Digit1", "Ctrl+AB", "+"])

# The event target reads a run of steps: the operation (0 listen, 1 unlisten, 2 emit, 3 emit_to through the group;
# 4 the shell's emit_to, 5 its listen, 6 its window-listener question, all three on the text as a raw name; 7 makes
# the page refuse or take scripts again), the page (main, other, third, closed), a choice byte (the shell operations'
# target, handler or label), and the request's JSON text.
LISTEN, UNLISTEN, EMIT, EMIT_TO, SHELL_EMIT_TO, SHELL_LISTEN, SHELL_HAS_WINDOW, TOGGLE = range(8)
PAGES = ["main", "other", "third", "closed"]


def events_input(steps, near_wrap=False):
    p = provider().boolean(near_wrap)
    for op, page, choice, text in steps:
        p.byte(op).byte(PAGES.index(page)).byte(choice)
        p.string(text if isinstance(text, (str, bytes)) else json.dumps(text), 1024)
    return p.done()


def target(kind, label=None):
    return {"kind": kind} if label is None else {"kind": kind, "label": label}


def listen(page, event, tgt, handler=1):
    return (LISTEN, page, 0, {"event": event, "target": tgt, "handler": handler})


EVERY_TARGET = [target("Any"), target("App"), target("AnyLabel", "main"), target("Window", "main"),
                target("Webview", "main"), target("WebviewWindow", "main"), target("Window", "other")]
NAME_REASON_CASES = [{}, {"event": "a b", "target": 7}, {"event": "a.b"}, {"event": 3}, {"event": "e"},
                     {"event": "e", "target": {"kind": "Nope"}, "handler": 1},
                     {"event": "e", "target": {"kind": "Window"}, "handler": 1},
                     {"event": "e", "target": {"kind": "Any"}}, {"event": "e", "target": {"kind": "Any"}, "handler": -1},
                     {"event": "e", "target": {"kind": "Any"}, "handler": "1"},
                     {"event": "e", "target": {"kind": "AnyLabel", "label": None}, "handler": 1},
                     {"event": "e", "target": {"kind": "Webview", "label": 7}, "handler": 1},
                     {"event": "e", "target": "Any", "handler": 1}]
write("event", [
    events_input([listen("main", "e", target("Any"), 7), listen("main", "e", target("App"), 8),
                  (EMIT, "main", 0, {"event": "e"}), (EMIT, "main", 0, {"event": "e", "payload": None}),
                  (EMIT, "main", 0, {"event": "e", "payload": {"b": 1, "a": 2}}),
                  (EMIT_TO, "main", 0, {"target": target("Window", "main"), "event": "e", "payload": [1]}),
                  (UNLISTEN, "main", 0, {"event": "e", "eventId": 4000}),
                  (UNLISTEN, "main", 0, {"event": "e", "eventId": 0}), (EMIT, "main", 0, {"event": "e"})]),
    events_input([(LISTEN, "main", 0, case) for case in NAME_REASON_CASES]),
    events_input([(UNLISTEN, "main", 0, {"eventId": 1}), (UNLISTEN, "main", 0, {"event": "e"}),
                  (UNLISTEN, "main", 0, {"event": "e", "eventId": 4294967296}),
                  (EMIT, "main", 0, {"payload": 1}), (EMIT, "main", 0, {"event": "a\"b"}),
                  (EMIT_TO, "main", 0, {"event": "a.b"}), (EMIT_TO, "main", 0, {"target": "main", "event": "e"}),
                  (EMIT_TO, "main", 0, {"target": {"kind": "Any"}, "event": "a b"}), (EMIT, "main", 0, b"\x01\x02")]),
    events_input([(TOGGLE, "main", 0, ""), listen("main", "e", target("Any")), (TOGGLE, "main", 0, ""),
                  listen("main", "e", target("Any")), (TOGGLE, "main", 0, ""), (EMIT, "main", 0, {"event": "e"})]),
    events_input([listen("main", "tick", target("Any")), listen("other", "tick", target("Window", "main")),
                  listen("main", "tick", target("App")), listen("main", "tock", target("Any")),
                  listen("main", "tick", target("Webview", "other")), listen("third", "tock", target("Any")),
                  listen("closed", "tick", target("Any")), (TOGGLE, "other", 0, ""),
                  (EMIT, "main", 0, {"event": "tick", "payload": {"n": 1}}),
                  (EMIT, "main", 0, {"event": "tock", "payload": "</script>\u2028'\\"})]),
    events_input([listen("main", "e", t) for t in EVERY_TARGET] +
                 [(EMIT_TO, "main", 0, {"target": t, "event": "e"}) for t in EVERY_TARGET[1:5]]),
    events_input([(SHELL_EMIT_TO, "main", 3, "a.b"), (SHELL_LISTEN, "main", 0, "a.b"),
                  (SHELL_HAS_WINDOW, "main", 0, "a.b"), (SHELL_LISTEN, "other", 3, "close"),
                  (SHELL_HAS_WINDOW, "main", 0, "close"), (SHELL_EMIT_TO, "main", 2, "close"),
                  (SHELL_EMIT_TO, "main", 0, 'say "hi"\\now'), (SHELL_LISTEN, "main", 5, "velmora://close-requested"),
                  (SHELL_EMIT_TO, "main", 1, "")]),
    events_input([listen("main", "a", target("Any")) for _ in range(4)] + [(EMIT, "main", 0, {"event": "a"})],
                 near_wrap=True),
    events_input([listen("main", name, target("AnyLabel", "main")) for name in
                  ["", "abcXYZ0189", "-/:_", "\u03b1\u03b2\u03b3\u0394\u03a9", "\u4e8b\u4ef6", "\u0663\u0664",
                   "\u2163", "\u00b2\u00bd", "a\u2028b", "e\u0301", "\U0001F600", "\uFFFD", "a*"]]),
    events_input([listen("main", "resize", target("Window", "main")),
                  listen("main", "velmora://drag-enter", target("AnyLabel", "main")),
                  (EMIT_TO, "main", 0, {"target": target("Window", "main"), "event": "resize",
                                        "payload": {"width": 1280, "height": 800}}),
                  (EMIT, "main", 0, {"event": "velmora://drag-enter",
                                     "payload": {"paths": ["/b", "/a"], "position": {"x": 12.0, "y": 7.0}}}),
                  (EMIT, "main", 0, {"event": "resize", "payload": {"scaleFactor": 2.0, "k": -0.0, "n": 1e300}})]),
    events_input([(EMIT, "main", 0, '{"event":"e","payload":{"__proto__":1,"' + KEY + '":"x"}}'),
                  (LISTEN, "main", 0, '{"event":"e","target":{"kind":"' + KEY + '"},"handler":1}')]),
])

# The menu item target reads the kind that "new" makes (an index into Menu, MenuItem, Predefined, Submenu, Check,
# Icon), a depth choice (160 and above: the value is also read below 230 to 325 submenus), a chain choice (250 and
# above: a submenu chain of 2000 to 12000 levels is nested and let go), then the JSON value.
MENU_KINDS = ["Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"]


def menu_input(value, kind="MenuItem", depth=0, chain=0):
    text = value if isinstance(value, (str, bytes)) else json.dumps(value)
    return provider().byte(MENU_KINDS.index(kind)).byte(depth).byte(chain).done(text)


# The objects the target sets up, by resource id: 1 a menu, 2 a submenu, 3 a plain item, 4 a check item, 5 an icon
# item, 6 a predefined item, 7 a 1x1 image, 8 a 2x2 image with one pixel's bytes.
descriptors = [
    [12, "Check"], [2, "Submenu"], [1, "Menu"], [6, "Predefined"], [3, "MenuItem"], [12, "Thing"], [-1, "Check"],
    [12, "Check", 1],
    {"item": "Copy", "text": "Copy it", "checked": True}, {"item": "Copy", "text": 3}, {"item": "Nope", "text": "T"},
    {"item": {"About": {"name": "Velmora", "version": "1.0", "icon": 8}}},
    {"item": {"About": None}, "text": "About &us"}, {"item": "Separator", "text": "x"},
    {"text": "B", "checked": True, "icon": "Add"}, {"text": "I", "icon": "Add"}, {"text": "I", "icon": "Addd"},
    {"text": "I", "icon": True}, {"text": "I", "icon": 7}, {"text": "I", "icon": 8}, {"text": "I", "icon": [1, 2]},
    {"text": "I", "icon": {"rgba": [1, 2, 3, 4, 5, 6], "width": 1, "height": 1}},
    {"text": "I", "icon": {"rgba": [], "width": 3, "height": 5}},
    {"text": "S", "items": [{"text": "a"}, [3, "MenuItem"]]}, {"text": "S", "itmes": []},
    {"text": "S", "items": [{"txt": "a"}]}, {"text": "S", "items": [{"text": "a", "items": [5, {"text": "b"}]}]},
    {"text": "S", "id": "s", "enabled": False, "icon": "Folder", "items": [[2, "Submenu"]]},
    {"text": "P", "checked": None},
    {"text": "P", "id": None, "enabled": None, "accelerator": None, "handler": None},
    {"text": "P", "id": "save", "enabled": False, "accelerator": "Ctrl+S", "handler": "__CHANNEL__:42"},
    {"text": "P", "accelerator": "Hyper+A"}, {"text": "P", "accelerator": "Cmd+NumpadAdd"},
    {"text": "P", "handler": "__CHANNEL__:-1"}, {"text": "P", "handler": 42}, {"text": "P", "enabled": "yes"},
    {"id": "x"}, "Copy", None,
    {"text": "Save && Close"}, {"text": "&File"}, {"text": "A[~~]B"}, {"text": "a&b&&c&"}, {"text": "[~&~]"},
]
new_options = [
    ("Menu", {"id": "m", "items": [{"text": "a"}, {"item": "Quit"}]}), ("Menu", None), ("Predefined", None),
    ("Predefined", {"item": "Hide", "text": "Hide &me"}), ("Submenu", {"text": "&Edit", "items": [[4, "Check"]]}),
    ("Check", {"text": "Bold", "checked": True, "enabled": False}), ("Icon", {"text": "Home", "icon": "Home"}),
    ("Icon", {"text": "Bad", "icon": "/usr/share/icons/a.png"}), ("MenuItem", {"text": "Quit", "accelerator": "Q"}),
    ("MenuItem", {"text": 3}), ("MenuItem", [1]),
]
readers = [
    {"Physical": [10, -20]}, {"Logical": {"x": 1.5, "y": 2}}, {"Physical": {"x": 4294967296, "y": 0}}, 7, -1,
    {"Copy": None}, {"About": {"authors": ["a", 2]}}, "IChatTheater",
]
nested = {"text": "leaf"}
for _ in range(3):
    nested = {"text": "level", "items": [nested]}
write("menu_item", [menu_input(d) for d in descriptors] + [menu_input(v, kind) for kind, v in new_options] +
      [menu_input(v) for v in readers] +
      [menu_input(nested, depth=160 + 23), menu_input(nested, depth=160 + 24), menu_input({"text": "a"}, depth=255),
       menu_input({"text": "a"}, chain=250)])

# The cases of the unit test that holds the fast page-JSON reader to the reference reader; the target pads each.
write("page_json", [f'["{"p" * 64}",{c}]' for c in [
    '0', '-0', '-0.0', '5', '-5', '1.0', '1e2', '1E400', '-1e400', '1e-400', '-1e-400', '18446744073709551615',
    '18446744073709551616', '-9223372036854775808', '-9223372036854775809', '0.1', '"\\ud800"', '"\\udc00"',
    '"\\ud83d\\ude00"', '"\\u0000"', '{"a":1,"a":2}', '{"\\ud800":1}', '[1,]', '01', '1.', '+1', 'NaN',
    '[true,false,null,{"x":[{}]}]', '"\\/\\b\\f\\n\\r\\t\\"\\\\"', '[1 2]', '"é😀"',
]] + ["[" + ",".join(str(i % 256) for i in range(300)) + "]", b"\xef\xbb\xbf[1,2]", b'"\xed\xa0\x80"', b'"\xff"'])
