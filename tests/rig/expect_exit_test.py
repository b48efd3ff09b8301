#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""scripts/expect_exit.py, which judges the crash check, passes a
crash only where both halves hold: the process ends with the fault's exit
code, and its output holds the report. A reporter that ends with any
other code fails it, its report printed in full, and so does the fault's
code without the report.

Each case is a stand-in reporter (a shell command that prints what the
fault reporter prints, or not, and ends as told), judged by the script as
the crash check is, against a code and a pattern of the report's kind.

Run by CTest; EXPECT_EXIT names the script.
"""

import os
import subprocess
import sys
import unittest

SCRIPT = os.environ["EXPECT_EXIT"]
# An access violation's code, 0xc0000005, as Wine passes its low byte on.
CODE = 5
REPORT = ("[  FAULT   ] access violation (exception 0xc0000005)\n"
          "[  FAULT   ] crash_test.exe ends here, with exit code 0xc0000005\n")
PATTERN = r"ends here, with exit code 0xc0000005\n"
PRINT_REPORT = f"printf '{REPORT}'"

# Each stand-in: what it does, and whether the check passes it.
STAND_INS = {
    "the fault's code, after its report": (f"{PRINT_REPORT}; exit {CODE}",
                                           True),
    # As a reporter that returned, or a smashed stack that ends with 0.
    "exit code 0, after the report": (f"{PRINT_REPORT}; exit 0", False),
    "exit code 1, after the report": (f"{PRINT_REPORT}; exit 1", False),
    # An illegal instruction's, 0xc000001d.
    "another fault's code, after the report": (f"{PRINT_REPORT}; exit 29",
                                               False),
    "ended by a signal, after the report": (f"{PRINT_REPORT}; kill -KILL $$",
                                            False),
    "the fault's code, with no report": (f"exit {CODE}", False),
}


class ExpectExit(unittest.TestCase):
    def test_a_crash_passes_with_the_faults_code_and_its_report_alone(self):
        for what, (command, passes) in STAND_INS.items():
            with self.subTest(what):
                run = subprocess.run(
                    [sys.executable, SCRIPT, str(CODE), PATTERN,
                     "sh", "-c", command],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode == 0, passes,
                                 f"exit code {run.returncode}; it said:\n"
                                 f"{run.stdout}{run.stderr}")
                if PRINT_REPORT in command:
                    # Shown as it came, whatever the verdict.
                    self.assertIn(REPORT, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
