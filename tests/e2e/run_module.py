"""Runs one test module of the real-shell tests: `python3 run_module.py test_bridge`.

Unlike `python3 -m unittest`, a module that runs no test or skips one fails: a test that did not run proves
nothing, and a skipped check here means a missing part of the shell.
"""
import sys
import unittest


def main(name):
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print(f'{name}: no test ran', file=sys.stderr)
        return 1
    if result.skipped:
        print(f'{name}: {len(result.skipped)} skipped; a skip counts as a failure here', file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
