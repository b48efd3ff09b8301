#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The test command's one second try (scripts/wine-exit-retry.py): a test
runs once more only where wine crashed in its exit after a passing
GoogleTest summary (plain wine, or the wine of the test's own session),
and only where no other test failed; every second try is named; any other
failure fails at once.

Each case is a CTest run of stand-in tests (shell commands that end as
such a test would), through the script; what it returns, the tests it
names as tried again, and how often each test ran are checked.

A stand-in of a test's session ends as a session does, with its last
word on how its command ended, and with messages in words of its own:
the verdict is the outcome's, whatever the messages say.

Run by CTest; CTEST, MINHATELA_BUILD and RETRY name CTest, the build tree
and the script.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CTEST = os.environ["CTEST"]
BUILD = os.environ["MINHATELA_BUILD"]
RETRY = os.environ["RETRY"]
sys.path.insert(0, os.path.dirname(RETRY))
import ctest_results  # noqa: E402

SUMMARY = "echo '[  PASSED  ] 2 tests.'"
SIGSEGV = "kill -SEGV $$"


def session_ends(kind, value, code):
    """A test's session ending, its command having ended so."""
    line = ctest_results.outcome_line(kind, value)
    return (f"echo 'a session said something' >&2; echo '{line}' >&2; "
            f"exit {code}")


# Its command ended by a SIGSEGV; exited with 139 itself.
SESSION_SIGSEGV = session_ends(ctest_results.SIGNALLED, 11, 139)
SESSION_EXIT_139 = session_ends(ctest_results.EXITED, 139, 139)
# Each stand-in: what it does on its first run, and on any later one.
STAND_INS = {
    "passes": (f"{SUMMARY}; exit 0",) * 2,
    "exit_crash_once": (f"{SUMMARY}; {SIGSEGV}", f"{SUMMARY}; exit 0"),
    "exit_crash_always": (f"{SUMMARY}; {SIGSEGV}",) * 2,
    "crash_without_summary": (SIGSEGV, "exit 0"),
    "crash_report_then_sigsegv": (
        f"{SUMMARY}; echo 'wine: Unhandled page fault on read access'; "
        f"{SIGSEGV}", "exit 0"),
    "failed_case_then_sigsegv": (
        f"echo '[  FAILED  ] Rig.Fails'; {SUMMARY}; {SIGSEGV}", "exit 0"),
    "exit_1_after_summary": (f"{SUMMARY}; exit 1", "exit 0"),
    "session_exit_crash_once": (f"{SUMMARY}; {SESSION_SIGSEGV}",
                                f"{SUMMARY}; exit 0"),
    "session_crash_report_then_sigsegv": (
        f"{SUMMARY}; echo 'wine: Unhandled page fault on read access'; "
        f"{SESSION_SIGSEGV}", "exit 0"),
    "session_exit_139_once": (f"{SUMMARY}; {SESSION_EXIT_139}",
                              f"{SUMMARY}; exit 0"),
    "session_exit_139_always": (f"{SUMMARY}; {SESSION_EXIT_139}",) * 2,
    "exit_139_without_a_session": (f"{SUMMARY}; exit 139", "exit 0"),
}

# Each case: the stand-ins CTest runs, whether the run passes, the tests
# tried again, and how many runs each test had.
CASES = [
    (["passes", "exit_crash_once"], True, ["exit_crash_once"],
     {"passes": 1, "exit_crash_once": 2}),
    (["exit_crash_always"], False, ["exit_crash_always"],
     {"exit_crash_always": 2}),
    (["crash_without_summary"], False, [], {"crash_without_summary": 1}),
    (["crash_report_then_sigsegv"], False, [],
     {"crash_report_then_sigsegv": 1}),
    (["failed_case_then_sigsegv"], False, [],
     {"failed_case_then_sigsegv": 1}),
    (["exit_1_after_summary"], False, [], {"exit_1_after_summary": 1}),
    (["session_exit_crash_once"], True, ["session_exit_crash_once"],
     {"session_exit_crash_once": 2}),
    (["session_crash_report_then_sigsegv"], False, [],
     {"session_crash_report_then_sigsegv": 1}),
    # A Windows program's exit code 139 is not Wine's crash.
    (["session_exit_139_once"], False, [], {"session_exit_139_once": 1}),
    (["session_exit_139_always"], False, [], {"session_exit_139_always": 1}),
    (["exit_139_without_a_session"], False, [],
     {"exit_139_without_a_session": 1}),
    # The known crash beside another failure: nothing runs again.
    (["exit_crash_once", "exit_1_after_summary"], False, [],
     {"exit_crash_once": 1, "exit_1_after_summary": 1}),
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
            lines.append(f"add_test({name} sh -c {cmake_argument(script)})")
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write("\n".join(lines) + "\n")
        done = subprocess.run(
            [sys.executable, RETRY, CTEST, "--test-dir", folder],
            capture_output=True, text=True, stdin=subprocess.DEVNULL,
            timeout=60)
        runs = {}
        for name in names:
            with open(os.path.join(folder, f"{name}.runs")) as f:
                runs[name] = len(f.readlines())
        retried = re.findall(r"^retried (\S+):", done.stdout, re.M)
        return done, retried, runs

    def test_cases(self):
        for names, passes, retried, runs in CASES:
            with self.subTest(names=names):
                done, seen_retried, seen_runs = self.run_case(names)
                said = done.stdout + done.stderr
                self.assertEqual(done.returncode == 0, passes, said)
                self.assertEqual(seen_retried, retried, said)
                self.assertEqual(seen_runs, runs, said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
