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
