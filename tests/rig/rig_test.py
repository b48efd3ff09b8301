#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The test rig, as CTest runs it: a misbehaving test program, launched
exactly as the build launches its GoogleTest tests (the command and the
properties CTest has for controller_test, with the program swapped), is run
by CTest in a folder of its own, and what CTest says and what is left on the
machine afterwards are checked.

Run by CTest in a Wine session; CTEST, MINHATELA_BUILD, MINHATELA_EXE and
SCRATCH_TEST name CTest, the build tree, the program and the misbehaving
test program, and MINHATELA_FAULT_MARKER begins the fault reporter's lines.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPTS = os.path.join(os.environ["MINHATELA_SOURCE_DIR"], "scripts")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "black_box"))
sys.path.insert(0, os.path.join(SCRIPTS, "lib"))
from monitor import inner_session_environment, window_manager  # noqa: E402
import ctest_records  # noqa: E402

CTEST = os.environ["CTEST"]
BUILD = os.environ["MINHATELA_BUILD"]
SCRATCH = os.environ["SCRATCH_TEST"]
SESSION = os.path.join(SCRIPTS, "wine-session.sh")
RUNNER = os.path.join(SCRIPTS, "run-ctest.py")
# The rig's report of a fault in a test program, line by line.
REPORTED = os.environ["MINHATELA_FAULT_MARKER"] + " "
# What the scratch program's RIG_FAULT makes, as the report names it, with
# its exception code.
FAULTS = {
    "null_write": ("access violation", 0xc0000005),
    "trap": ("illegal instruction", 0xc000001d),
    "divide": ("integer divide by zero", 0xc0000094),
    "recursion": ("stack overflow", 0xc00000fd),
    "runtime_null": ("access violation", 0xc0000005),
}
PROGRAM = "rig_scratch_test.exe"
# The C runtime's DLL, as the report names a module other than the program.
RUNTIME = r"(?!rig_scratch_test\.exe)[\w.-]+\.dll"
# Far less than the minute that the scratch program waits for its fault to
# be noticed; more than a session takes to start and end.
FAULT_ENDS_WITHIN_S = 30
# The session's own ends (scripts/wine-session.sh).
TIMED_OUT, CRASHED, UNFINISHED = 124, 70, 71


def registered():
    """The tests the build registers, by name, as CTest shows them."""
    shown = subprocess.run([CTEST, "--test-dir", BUILD, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True)
    tests = json.loads(shown.stdout)["tests"]
    return {t["name"]: t for t in tests}


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def cmake_argument(value):
    if isinstance(value, list):
        value = ";".join(str(v) for v in value)
    return f"[==[{value}]==]"


def session_processes(sessions):
    """Processes of the sessions under `sessions`, Wine's among them: each
    carries its session's prefix in its environment, read through each
    thread (a process whose first thread has ended shows none of its own)."""
    marker = f"WINEPREFIX={sessions}/session.".encode()
    found = set()
    for environ in glob.glob("/proc/[0-9]*/task/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                if marker in f.read():
                    found.add(environ.split("/")[2])
        except OSError:
            pass
    return sorted(found)


class ScratchRun:
    """One CTest run of the misbehaving program, launched as controller_test
    is."""

    def __init__(self, folder, environment=(), gtest_filter="Rig.Passes",
                 session_timeout=None, ctest_timeout=None, session=SESSION,
                 instead=None, runner=False):
        """`session` is the session script to launch it with, `instead` a
        command to run in place of the program under Wine, and `runner`
        runs CTest through the test command's runner."""
        model = registered()["controller_test"]
        program = model["command"][-1]
        self.sessions = os.path.join(folder, "sessions")
        self.logs = os.path.join(folder, "logs")

        def rewrite(command):
            out = []
            for i, word in enumerate(command):
                if word == SESSION:
                    word = session
                elif word == program:
                    word = SCRATCH
                elif word == os.path.join(BUILD, "sessions"):
                    word = self.sessions
                elif i > 0 and command[i - 1] == "--logs":
                    word = self.logs
                elif (i > 0 and command[i - 1] == "--timeout"
                      and session_timeout):
                    word = str(session_timeout)
                out.append(word)
            return out

        command = rewrite(model["command"]) + [f"--gtest_filter={gtest_filter}"]
        if instead:
            command = command[:command.index(SCRATCH) - 1] + instead
        props = properties(model)
        props.pop("LABELS", None)
        # Only the checkout's prefix is needed, and the real fixture has
        # readied it.
        props.pop("FIXTURES_REQUIRED", None)
        self.tree = os.path.join(folder, "tree")
        # Its GoogleTest result file where the runner looks for it.
        props["ENVIRONMENT"] = [
            e for e in props.get("ENVIRONMENT", [])
            if not e.startswith("GTEST_OUTPUT=")] + list(environment) + [
            "GTEST_OUTPUT=xml:Z:" + os.path.join(
                ctest_records.gtest_results(self.tree), "scratch.xml")]
        if ctest_timeout:
            props["TIMEOUT"] = ctest_timeout
        lines = ["add_test(scratch " + " ".join(map(cmake_argument, command))
                 + ")",
                 "set_tests_properties(scratch PROPERTIES " + " ".join(
                     f"{k} {cmake_argument(v)}" for k, v in props.items())
                 + ")"]
        os.makedirs(self.tree)
        with open(os.path.join(self.tree, "CTestTestfile.cmake"), "w") as f:
            f.write("\n".join(lines) + "\n")
        start = time.monotonic()
        with open(os.path.join(folder, "ctest.log"), "w+") as out:
            if runner:
                self.returncode = subprocess.run(
                    [sys.executable, RUNNER, self.tree, CTEST, "-V"],
                    stdout=out, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, timeout=600).returncode
                self.test = ctest_records.results(self.tree)["scratch"]
            else:
                self.returncode, tests = ctest_records.run(
                    self.tree, [CTEST, "-V"], out)
                self.test = tests["scratch"]
            out.seek(0)
            self.output = out.read()
        self.seconds = time.monotonic() - start

    def left(self):
        """What the run left: processes, and folders in the sessions dir."""
        folders = [f for f in os.listdir(self.sessions) if f != ".lock"
                   ] if os.path.isdir(self.sessions) else []
        return session_processes(self.sessions), folders


class Rig(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="rig.", dir=BUILD)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def run_scratch(self, **kw):
        run = ScratchRun(tempfile.mkdtemp(dir=self.folder), **kw)
        print(f"\n  {kw}: {run.test} in {run.seconds:.1f} s", flush=True)
        return run

    def assert_left_nothing(self, run):
        self.assertEqual(run.left(), ([], []), run.output)

    def assert_failed(self, run, exit_value, exit_code="Failed"):
        self.assertEqual(run.test, ctest_records.Test(True, exit_code,
                                                      exit_value), run.output)

    def test_the_program_that_behaves_passes(self):
        # The control: the same launch passes a test that passes.
        run = self.run_scratch()
        self.assertFalse(run.test.failed, run.output)
        self.assert_left_nothing(run)

    def test_a_non_zero_exit_after_the_summary_fails(self):
        run = self.run_scratch(environment=["RIG_AT_EXIT=exit"])
        self.assertIn("[  PASSED  ] 1 test.", run.output)
        self.assert_failed(run, 3)

    def test_a_crash_in_an_exit_time_destructor_fails(self):
        run = self.run_scratch(environment=["RIG_AT_EXIT=crash"])
        self.assertIn("[  PASSED  ] 1 test.", run.output)
        self.assert_reported(run, FAULTS["null_write"],
                             "(anonymous namespace)::AtExit::~AtExit()",
                             "outside any test")
        self.assert_failed(run, 5)

    def test_a_fault_in_a_window_procedure_fails_at_once_with_its_report(self):
        # Where the program's code runs: in a paint, whose fault the
        # platform drops on its way out of the callback and whose paint it
        # then tries again without end, in a tick and in a command. Each
        # with the function it happened in; a recursion's shows on the
        # stack too. A fault in the C runtime's DLL, with the function of
        # the program's that called in.
        for test, fault, function in [
                ("FaultsInAPaint", "null_write", "procedure"),
                ("FaultsInATimerTick", "trap", "procedure"),
                ("FaultsInACommand", "divide", "procedure"),
                ("FaultsInAPaint", "recursion", "recurse"),
                ("FaultsInAPaint", "runtime_null", "procedure")]:
            with self.subTest(test=test, fault=fault):
                run = self.run_scratch(gtest_filter=f"Rig.{test}",
                                       environment=[f"RIG_FAULT={fault}"])
                self.assertLess(run.seconds, FAULT_ENDS_WITHIN_S, run.output)
                kind, code = FAULTS[fault]
                self.assert_reported(
                    run, (kind, code),
                    f"(anonymous namespace)::{function}(",
                    f"during test Rig.{test}",
                    in_runtime=fault == "runtime_null")
                self.assert_failed(run, code & 0xff)
                if fault == "recursion":
                    self.assertRegex(run.output,
                                     r"called from .*::recurse\(int\)\+0x"
                                     r"[0-9a-f]+ \(\d{3,} in a row\)")
                self.assert_left_nothing(run)

    def assert_reported(self, run, fault, function, during,
                        in_runtime=False):
        """The fault reporter's lines, in order: what, where (in the program,
        or in the C runtime's DLL), in which function of the program and
        test, the return addresses into the program on the stack, and the
        process's end with the fault's code. A fault outside the program
        names no function it is in: the first return address is in the
        function that called out."""
        kind, code = fault
        # As CTest shows a test's output: after the test's number.
        lines = re.findall(r"(?m)^\d+: " + re.escape(REPORTED) + "(.*)$",
                           run.output)
        self.assertTrue(
            lines and lines[0].startswith(f"{kind} (exception {code:#010x})"),
            run.output)
        module = RUNTIME if in_runtime else re.escape(PROGRAM)
        self.assertRegex(lines[1], rf"^at 0x[0-9a-f]+, {module}\+0x[0-9a-f]+$")
        if not in_runtime:
            self.assertTrue(lines[2].startswith(f"in {function}"), run.output)
            lines.pop(2)
        # A window procedure's frame, called on a stack of the platform's,
        # may be the last that the walk finds.
        self.assertGreaterEqual(len(lines), 5 if in_runtime else 4,
                                run.output)
        self.assertEqual(lines[2], during)
        if in_runtime:
            self.assertIn(f", {function}", lines[3])
        for caller in lines[3:-1]:
            self.assertRegex(caller, r"^called from 0x[0-9a-f]+, "
                             r"rig_scratch_test\.exe\+0x[0-9a-f]+, \S")
        self.assertEqual(lines[-1], f"{PROGRAM} ends here, with "
                         f"exit code {code:#010x}")

    def test_a_fault_that_the_platform_handles_off_the_programs_stack_passes(
            self):
        run = self.run_scratch(gtest_filter="Rig.LeavesThePlatformItsOwnFault")
        self.assertFalse(run.test.failed, run.output)
        self.assertNotIn(REPORTED, run.output)

    def test_an_exit_with_0_before_the_runs_end_fails(self):
        # A process that ends with 0 half-way, before any summary: its
        # GoogleTest run marked itself unfinished, and so it stays.
        run = self.run_scratch(gtest_filter="Rig.ExitsHalfWay")
        self.assertNotIn("[  PASSED  ]", run.output)
        self.assert_failed(run, UNFINISHED)

    def test_a_windows_process_that_crashes_unreported_fails_the_session(
            self):
        # Wine's debugger hook records the crash of a process that no
        # reporter watches (a breakpoint that no debugger takes), in a
        # command that exits with 0; or that then ends by Wine's own
        # SIGSEGV, which the runner must not take for Wine's crash at exit.
        crash = "wine rundll32.exe kernel32.dll,DebugBreak"
        # Windows keeps a 64-bit process's debugger apart from a 32-bit one's.
        crash_64 = "wine {} kernel32.dll,DebugBreak".format(*glob.glob(
            "/usr/lib/*/wine/x86_64-windows/rundll32.exe"))
        for case, command, runner in [
                ("exits with 0", f"{crash}; exit 0", False),
                ("64-bit, exits with 0", f"{crash_64}; exit 0", False),
                ("then SIGSEGV", f"wine \"$0\" --gtest_filter=Rig.Passes && "
                 f"{crash}; kill -SEGV $$", True)]:
            with self.subTest(case):
                run = self.run_scratch(instead=["sh", "-c", command, SCRATCH],
                                       runner=runner)
                self.assert_failed(run, CRASHED)
                self.assertNotEqual(run.returncode, 0, run.output)
                self.assert_left_nothing(run)

    def test_a_hang_is_stopped_by_its_session_which_leaves_nothing(self):
        run = self.run_scratch(gtest_filter="Rig.Hangs", session_timeout=5)
        self.assert_failed(run, TIMED_OUT)
        self.assertLess(run.seconds, 60)
        self.assert_left_nothing(run)
        # And its Wine logs are kept.
        self.assertTrue(os.path.isfile(os.path.join(run.logs,
                                                    "wineserver.log")))

    def test_only_wines_signal_after_the_cases_passed_runs_once_more(self):
        # Through the test command's runner: a command that a SIGSEGV ends
        # after the program's cases passed (a stand-in, which the signal
        # ends on its first run only) runs once more, and passes; a Windows
        # program that exits with 139 after them was not ended by a signal,
        # and fails at once. The session ends as its command did.
        runs = os.path.join(self.folder, "runs")
        counted = ["sh", "-c", f"echo run >>'{runs}'; \"$@\"", "sh",
                   "wine", SCRATCH, "--gtest_filter=Rig.Passes"]
        signal_once = ["sh", "-c", f"echo run >>'{runs}'; wine \"$0\" "
                       f"--gtest_filter=Rig.Passes || exit; "
                       f"[ $(wc -l <'{runs}') -gt 1 ] || kill -SEGV $$",
                       SCRATCH]
        for case, kw, passes, ran, test in [
                ("Wine's signal, once", dict(instead=signal_once), True, 2,
                 ctest_records.Test(False, None, None)),
                ("exit 139 after the summary",
                 dict(environment=["RIG_AT_EXIT=exit139"], instead=counted),
                 False, 1, ctest_records.Test(True, "Failed", 139))]:
            with self.subTest(case):
                if os.path.exists(runs):
                    os.remove(runs)
                run = self.run_scratch(runner=True, **kw)
                self.assertEqual(run.returncode == 0, passes, run.output)
                with open(runs) as f:
                    self.assertEqual(len(f.readlines()), ran, run.output)
                self.assertEqual(run.test, test, run.output)
                self.assert_left_nothing(run)

    def test_a_session_that_ctest_kills_leaves_nothing(self):
        # Killed outright, its session has no time to clean up: the
        # kernel ends its processes; its folder stays until the tree goes.
        run = self.run_scratch(gtest_filter="Rig.Hangs", session_timeout=300,
                               ctest_timeout=8)
        self.assertEqual(run.test.exit_code, "Timeout", run.output)
        self.assertEqual(run.left()[0], [], run.output)


class Prefix(unittest.TestCase):
    """A session writes only into its own copy of the checkout's prefix,
    even where a window manager makes it change the copy's settings."""

    def test_a_session_writes_nothing_into_the_prefix_it_copies(self):
        folder = tempfile.mkdtemp(prefix="rig.", dir=BUILD)
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run([SESSION, "--prepare"], check=True, timeout=600)
        prefixes = os.environ.get("WINE_SESSION_PREFIXES",
                                  os.path.join(os.path.dirname(BUILD), "wine"))
        (source,) = glob.glob(os.path.join(prefixes, "*", ".booted"))
        source = os.path.dirname(source)
        before = self.snapshot(source)

        wm = window_manager()
        self.addCleanup(wm.wait)
        self.addCleanup(wm.terminate)
        env = inner_session_environment()
        inside = ("wine reg add 'HKCU\\Software\\MinhaTelaRig' /v written "
                  "/d yes /f; timeout 5 wine \"$MINHATELA_EXE\"; "
                  "cat \"$WINEPREFIX/.managed\"; wine reg query "
                  "'HKCU\\Software\\MinhaTelaRig'")
        done = subprocess.run(
            [SESSION, os.path.join(folder, "sessions"), "bash", "-c", inside],
            env=env, capture_output=True, text=True, timeout=300)
        # The copy was written: managed by the window manager, and a key.
        self.assertRegex(done.stdout, r"(?m)^Y$", done.stdout + done.stderr)
        self.assertIn("written", done.stdout)
        self.assertEqual(self.snapshot(source), before)

    @staticmethod
    def snapshot(prefix):
        files = {}
        for top, _, names in os.walk(prefix):
            for name in names:
                path = os.path.join(top, name)
                s = os.lstat(path)
                files[os.path.relpath(path, prefix)] = (s.st_ino, s.st_size,
                                                        s.st_mtime_ns)
        return files


if __name__ == "__main__":
    unittest.main(verbosity=2)
