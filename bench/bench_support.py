"""What the real-shell benchmarks share: the page server of the real-shell tests, started or explained."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / 'tests' / 'e2e'))

from harness import PAGE_HOST, PORT, page_server  # noqa: E402


def start_page_server():
    """The page server on the real-shell tests' port (it waits its turn while they run); exits when it cannot."""
    server = page_server()
    try:
        server.start()
    except OSError as e:
        sys.exit(f'cannot serve the page on {PAGE_HOST}:{PORT} ({e}): are real-shell tests running?')
    return server
