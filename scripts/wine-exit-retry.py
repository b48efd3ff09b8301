#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""Runs CTest, and runs once more a test that failed only by a known fault
of Wine's:

    wine-exit-retry.py ctest ARG...

Wine has been seen, under the full test command's load, to die of a
segmentation fault in its own exit after a test's passing summary: plain
wine, where CTest starts each test with it and alone judges it (the tests
registered as on Windows, all in one Wine session; twice in a dozen runs,
each time template_test), and the wine that a test's own session starts
(hardening_test, once in a dozen runs). A test failed so when CTest
reports its process killed by that signal, or its session that the signal
ended its command; and its output holds GoogleTest's passing summary and
neither a failed case nor Wine's report of a Windows process's crash. A
Windows program that exits with 139 was not ended by a signal, and a
fault that the fault reporter reports ends its process with the fault's
code, not a signal. If every failed test failed so, each runs once more,
and each second try is named on a line "retried NAME: ...". Any other
failure fails at once, with no second try. The exit code is CTest's, or
that of the second try.
"""

import os
import re
import signal
import sys
import tempfile

import ctest_results

# What CTest says of a process that a SIGSEGV ended, and what a test's
# session says of a command that one ended.
KILLED_BY_SIGSEGV = "Exception: SegFault"
SESSION_SIGSEGV = ctest_results.Outcome(ctest_results.SIGNALLED,
                                        signal.SIGSEGV)
GTEST_PASSED = re.compile(r"^\[  PASSED  \] \d+ tests?\.$", re.M)
# A failed case, or Wine's report of a Windows process's crash.
FAILED = re.compile(r"\[  FAILED  \]|wine: Unhandled|Unhandled exception: ")


def wine_exit_crash(test):
    ended_by_sigsegv = (test.result == KILLED_BY_SIGSEGV
                        or test.outcome == SESSION_SIGSEGV)
    return (ended_by_sigsegv and GTEST_PASSED.search(test.output)
            and not FAILED.search(test.output))


def main(command):
    if not command:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        rc, tests = ctest_results.run(command, os.path.join(folder, "1.xml"),
                                      sys.stdout)
        failed = [name for name, test in tests.items() if test.failed]
        if rc == 0 or not failed or not all(
                wine_exit_crash(tests[name]) for name in failed):
            return rc
        print("Once more, as wine crashed in its exit after their "
              f"passing summary: {' '.join(failed)}", flush=True)
        names = "|".join(re.escape(name) for name in failed)
        again, tests = ctest_results.run(command + ["-R", f"^({names})$"],
                                         os.path.join(folder, "2.xml"),
                                         sys.stdout)
        for name in failed:
            result = tests[name].result if name in tests else "not run"
            print(f"retried {name}: wine crashed in its exit after its "
                  f"passing summary; once more: {result}", flush=True)
        return again


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
