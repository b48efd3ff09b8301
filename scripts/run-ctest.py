#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""Every lane's CTest runner: runs CTest on a tree, and once more a test
that failed only by a known fault of Wine's:

    run-ctest.py BUILD ctest ARG...
    run-ctest.py --summary NAME=BUILD...   a line of each tree's last run

Wine has been seen, under the full test command's load, to die of a
segmentation fault in its own exit after a test's cases had all passed:
plain wine, where CTest starts each test with it (the tests registered as
on Windows, all in one Wine session), and the wine that a test's own
session starts, which then ends by the same signal. A test failed so when
CTest's record says a SIGSEGV ended it and its GoogleTest result file
says every case passed. A Windows program that exits with 139 was not
ended by a signal; a fault that the fault reporter reports, or a Windows
process's crash that the session's debugger hook records, ends the test
with an exit code, not a signal. If every failed test failed so, each runs
once more, and each second try is named on a line "retried NAME: ..."
and in the file BUILD/Testing/retried. Any other failure fails at once,
with no second try. The exit code is CTest's, or that of the second try.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "lib"))
import ctest_records  # noqa: E402


def retried_file(build):
    return os.path.join(build, "Testing", "retried")


def main(build, command):
    if os.path.exists(retried_file(build)):
        os.remove(retried_file(build))
    rc, tests = ctest_records.run(build, command, sys.stdout)
    failed = [name for name, test in tests.items() if test.failed]
    if rc == 0 or not failed or not all(
            tests[name].exit_code == "SEGFAULT"
            and ctest_records.gtest_passed(build, name) for name in failed):
        return rc
    print("Once more, as wine crashed in its exit after their cases "
          f"passed: {' '.join(failed)}", flush=True)
    names = "|".join(re.escape(name) for name in failed)
    again, tests = ctest_records.run(build, command + ["-R", f"^({names})$"],
                                     sys.stdout)
    with open(retried_file(build), "w") as f:
        f.write("".join(name + "\n" for name in failed))
    for name in failed:
        result = ((tests[name].exit_code or "Passed") if name in tests
                  else "not run")
        print(f"retried {name}: wine crashed in its exit after its cases "
              f"passed; once more: {result}", flush=True)
    return again


def summary(trees):
    """A line for each tree's last run, from CTest's record and the file
    of the tests it tried again."""
    for name, build in (tree.split("=", 1) for tree in trees):
        tests = ctest_records.results(build)
        failed = sorted(n for n, t in tests.items() if t.failed)
        line = (f"{len(tests) - len(failed)} of {len(tests)} tests passed"
                + "".join(f", {n} failed" for n in failed))
        if os.path.exists(retried_file(build)):
            with open(retried_file(build)) as f:
                line += "".join(f", {n} ran twice" for n in f.read().split())
        print(f"  {name}: {line}" if tests else f"  {name}: no tests ran")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--summary":
        sys.exit(summary(sys.argv[2:]))
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
