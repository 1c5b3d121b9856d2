#!/usr/bin/env python3
"""Serves the demo web application on loopback at /app, where the development build of the shell looks for it, and
the page library at /client/<file>, as the web application serves it to its own pages."""
import argparse
import http.server
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent
CLIENT = ROOT.parent / 'client'
TYPES = {'.js': 'text/javascript', '.ts': 'text/plain; charset=utf-8'}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split('?', 1)[0]
        if path in ('/app', '/app/', '/app/index.html'):
            self.send(ROOT / 'index.html', 'text/html; charset=utf-8')
            return
        # Only the library's own files, by plain name: nothing above the folder, nothing else in it.
        name = path[len('/client/'):] if path.startswith('/client/') else ''
        file = CLIENT / name
        if name and '/' not in name and not name.startswith('.') and file.suffix in TYPES and file.is_file():
            self.send(file, TYPES[file.suffix])
        else:
            self.send_error(404)

    def send(self, file, content_type):
        body = file.read_bytes()
        self.send_response(200)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, default=38080)
    args = parser.parse_args()
    http.server.ThreadingHTTPServer(('127.0.0.1', args.port), Handler).serve_forever()


if __name__ == '__main__':
    main()
