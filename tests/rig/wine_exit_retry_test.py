#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The test command's one second try (scripts/run-ctest.py): a test runs
once more only where a SIGSEGV ended it after its GoogleTest result file,
written in this run, said every case passed, and only where no other test
failed; any other failure fails at once.

Each case is a CTest run of stand-in tests (shell commands that end as
such a test would, and write a result file as GoogleTest does), through
the runner; its exit code, and how often each test ran, are checked.

Run by CTest; CTEST, MINHATELA_BUILD and RUNNER name CTest, the build tree
and the runner.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CTEST = os.environ["CTEST"]
BUILD = os.environ["MINHATELA_BUILD"]
RUNNER = os.environ["RUNNER"]
sys.path.insert(0, os.path.join(os.path.dirname(RUNNER), "lib"))
import ctest_records  # noqa: E402


def result_file(failures):
    """A command that writes the test's GoogleTest result file, $1."""
    xml = (f'<testsuites tests="2" failures="{failures}" disabled="0" '
           f'errors="0" name="AllTests"></testsuites>')
    return f"mkdir -p \"$(dirname \"$1\")\"; echo '{xml}' >\"$1\""


PASSED, FAILED_CASE = result_file(0), result_file(1)
SIGSEGV = "kill -SEGV $$"
# Each stand-in: what it does on its first run, and on any later one.
STAND_INS = {
    "passes": (f"{PASSED}; exit 0",) * 2,
    "exit_crash_once": (f"{PASSED}; {SIGSEGV}", f"{PASSED}; exit 0"),
    "exit_crash_always": (f"{PASSED}; {SIGSEGV}",) * 2,
    "crash_without_result": (SIGSEGV, "exit 0"),
    # Its result file is an earlier run's, which the runner removes.
    "crash_after_an_earlier_result": (SIGSEGV, "exit 0"),
    "failed_case_then_sigsegv": (f"{FAILED_CASE}; {SIGSEGV}", "exit 0"),
    "exit_1_after_passing": (f"{PASSED}; exit 1", "exit 0"),
    # A Windows program's exit code 139 is not a signal's end.
    "exit_139_after_passing": (f"{PASSED}; exit 139", "exit 0"),
}

# Each case: the stand-ins CTest runs, whether the run passes, and how
# many runs each test had.
CASES = [
    (["passes", "exit_crash_once"], True,
     {"passes": 1, "exit_crash_once": 2}),
    (["exit_crash_always"], False, {"exit_crash_always": 2}),
    (["crash_without_result"], False, {"crash_without_result": 1}),
    (["crash_after_an_earlier_result"], False,
     {"crash_after_an_earlier_result": 1}),
    (["failed_case_then_sigsegv"], False, {"failed_case_then_sigsegv": 1}),
    (["exit_1_after_passing"], False, {"exit_1_after_passing": 1}),
    (["exit_139_after_passing"], False, {"exit_139_after_passing": 1}),
    # The known crash beside another failure: nothing runs again.
    (["exit_crash_once", "exit_1_after_passing"], False,
     {"exit_crash_once": 1, "exit_1_after_passing": 1}),
]


def cmake_argument(text):
    return f"[==[{text}]==]"


class WineExitRetry(unittest.TestCase):
    def run_case(self, names):
        folder = tempfile.mkdtemp(prefix="retry.", dir=BUILD)
        self.addCleanup(shutil.rmtree, folder, True)
        lines = []
        for name in names:
            first, later = STAND_INS[name]
            runs = os.path.join(folder, f"{name}.runs")
            script = (f"[ -e '{runs}' ] && ran=1; echo run >>'{runs}'; "
                      f"if [ -z \"$ran\" ]; then {first}; else {later}; fi")
            result = os.path.join(ctest_records.gtest_results(folder),
                                  f"{name}.xml")
            lines.append(f"add_test({name} sh -c {cmake_argument(script)} "
                         f"sh {cmake_argument(result)})")
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write("\n".join(lines) + "\n")
        earlier = os.path.join(ctest_records.gtest_results(folder),
                               "crash_after_an_earlier_result.xml")
        os.makedirs(os.path.dirname(earlier))
        subprocess.run(["sh", "-c", PASSED, "sh", earlier], check=True)
        done = subprocess.run(
            [sys.executable, RUNNER, folder, CTEST],
            capture_output=True, text=True, stdin=subprocess.DEVNULL,
            timeout=60)
        runs = {}
        for name in names:
            with open(os.path.join(folder, f"{name}.runs")) as f:
                runs[name] = len(f.readlines())
        return done, runs

    def test_cases(self):
        for names, passes, runs in CASES:
            with self.subTest(names=names):
                done, seen_runs = self.run_case(names)
                said = done.stdout + done.stderr
                self.assertEqual(done.returncode == 0, passes, said)
                self.assertEqual(seen_runs, runs, said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
