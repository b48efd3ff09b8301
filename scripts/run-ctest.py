#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""Every lane's CTest runner: runs CTest on a tree, and once more a test
that failed only by a known fault of Wine's:

    run-ctest.py BUILD ctest ARG...
    run-ctest.py --summary NAME=BUILD...   a line of each tree's last run

Under load, wine has been seen to die of a SIGSEGV in its own exit after
a test's cases all passed. A test failed so when CTest's record says a
SIGSEGV ended it (not an exit with 139, nor a crash that the fault
reporter or the session's debugger hook reports: those are exit codes)
and its GoogleTest result file says every case passed. If every failed
test failed so, they run once more, each named in BUILD/Testing/retried;
any other failure fails at once. The exit code is CTest's, or the second
try's.
"""

import os
import pathlib
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "lib"))
import ctest_records  # noqa: E402


def retried_file(build):
    return pathlib.Path(build, "Testing", "retried")


def main(build, command):
    retried_file(build).unlink(missing_ok=True)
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
    retried_file(build).write_text("".join(name + "\n" for name in failed))
    for name in failed:
        result = ((tests[name].exit_code or "Passed") if name in tests
                  else "not run")
        print(f"retried {name}: wine crashed in its exit after its cases "
              f"passed; once more: {result}", flush=True)
    return again


def summary(trees):
    """A line for each tree's last run, from its records."""
    for name, build in (tree.split("=", 1) for tree in trees):
        tests = ctest_records.results(build)
        failed = sorted(n for n, t in tests.items() if t.failed)
        line = (f"{len(tests) - len(failed)} of {len(tests)} tests passed"
                + "".join(f", {n} failed" for n in failed))
        if retried_file(build).exists():
            line += "".join(f", {n} ran twice"
                            for n in retried_file(build).read_text().split())
        print(f"  {name}: {line}" if tests else f"  {name}: no tests ran")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--summary":
        sys.exit(summary(sys.argv[2:]))
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
