#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""The test command, interrupted, ends all it started: Ctrl-C (SIGINT to
its process group, as a terminal sends it) and a CI runner's SIGTERM to its
own PID each end every lane within seconds, with the signal's exit code.
And a lane that fails fails the command, whose summary names it.

The whole run is the test command's own, from a copy of its scripts; only
CMake and CTest's presets are stood in for, so that no tree is built: each
lane's CTest runs one test that hangs, the ci-win32 lane's in a Wine
session (a Windows program, Wine's services and server, an X server), the
others' under `timeout`, as the tests that need no Wine run.

Run by CTest; CTEST, SCRATCH_TEST, MINHATELA_SOURCE_DIR and MINHATELA_BUILD
name CTest, the rig's misbehaving test program, the checkout and the tree.
"""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

CTEST = os.environ["CTEST"]
SCRATCH = os.environ["SCRATCH_TEST"]
SOURCE = os.environ["MINHATELA_SOURCE_DIR"]
BUILD = os.environ["MINHATELA_BUILD"]
ENDS_WITHIN_S = 15
# The lanes that run tests, as their CTest presets are named.
PRESETS = ("ci-win32", "ci-win64", "ci-win32-clang", "ci-win32-checked",
           "ci-win32-windows-on-wine")

# cmake configures and builds nothing; ctest runs its preset's hanging test,
# or with RIG_FAILING_PRESET, ends at once, failing for that preset alone.
CMAKE = "#!/bin/sh\nexit 0\n"
CTEST_STAND_IN = """#!/bin/bash
set -eu
preset=$2 tree=$RIG_DIR/tree.$2
if [ -n "${RIG_FAILING_PRESET:-}" ]; then
  [ "$preset" != "$RIG_FAILING_PRESET" ]
  exit
fi
mkdir -p "$tree"
if [ "$preset" = ci-win32 ]; then
  test="[[$RIG_SOURCE/scripts/wine-session.sh]] --headless --timeout 300 --gtest \\
[[$RIG_DIR/sessions]] [[$(command -v wine)]] [[$RIG_SCRATCH]] \\
--gtest_filter=Rig.Hangs"
else
  test="timeout -k 10 300 sh -c [[touch \\"\\$0\\"; exec sleep 300]] \\
[[$RIG_DIR/hanging.$preset]]"
fi
echo "add_test(hangs $test)" >"$tree/CTestTestfile.cmake"
exec "$RIG_CTEST" --test-dir "$tree"
"""


def processes_with(marker):
    """The processes whose environment holds `marker`: every one the run
    started, Wine's services too, wherever they are now, and those whose
    first thread has ended, read through their other threads."""
    found = set()
    for environ in glob.glob("/proc/[0-9]*/task/[0-9]*/environ"):
        pid = int(environ.split("/")[2])
        try:
            with open(environ, "rb") as f:
                if marker.encode() in f.read() and pid != os.getpid():
                    found.add(pid)
        except OSError:
            pass
    return sorted(found)


class Interrupt(unittest.TestCase):
    def setUp(self):
        # In the tree, beside the prefix the sessions link their files to.
        self.dir = tempfile.mkdtemp(prefix="interrupt.", dir=BUILD)
        self.addCleanup(shutil.rmtree, self.dir, True)
        checkout = os.path.join(self.dir, "checkout")
        shutil.copytree(os.path.join(SOURCE, "scripts"),
                        os.path.join(checkout, "scripts"))
        self.command = os.path.join(checkout, "scripts", "test.sh")
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        for name, text in (("cmake", CMAKE), ("ctest", CTEST_STAND_IN)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.marker = f"RIG_DIR={self.dir}"
        self.env = dict(
            os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
            RIG_DIR=self.dir, RIG_SOURCE=checkout, RIG_CTEST=CTEST,
            RIG_SCRATCH=SCRATCH,
            # The checkout's booted prefix, not one booted for the copy.
            WINE_SESSION_PREFIXES=os.environ.get(
                "WINE_SESSION_PREFIXES", os.path.join(SOURCE, "build", "wine")))
        self.addCleanup(self.end_what_is_left)

    def end_what_is_left(self):
        # Only where the test has already failed.
        for pid in processes_with(self.marker):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def running(self):
        """True once every lane's hanging test runs: the Windows program in
        its Wine session (its GoogleTest run has begun), the others'
        commands under `timeout`."""
        hanging = glob.glob(os.path.join(self.dir, "sessions", "*", "prefix",
                                         "drive_c", "gtest-unfinished"))
        return hanging and all(
            os.path.exists(os.path.join(self.dir, f"hanging.{p}"))
            for p in PRESETS if p != "ci-win32")

    def interrupt(self, send, code):
        run = subprocess.Popen([self.command], env=self.env,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
        deadline = time.monotonic() + 120
        while not self.running():
            if run.poll() is not None:
                self.fail("the test command ended: " + run.stdout.read())
            self.assertLess(time.monotonic(), deadline, "no lane hung")
            time.sleep(0.2)
        started = time.monotonic()
        send(run.pid)
        try:
            output, _ = run.communicate(timeout=ENDS_WITHIN_S)
        except subprocess.TimeoutExpired:
            self.fail("the test command ran on")
        self.assertEqual(run.returncode, code, output)
        self.assertIn("interrupted", output)
        while processes_with(self.marker):
            self.assertLess(time.monotonic() - started, ENDS_WITHIN_S,
                            f"left running: {processes_with(self.marker)}")
            time.sleep(0.5)
        # What the killed session left on disk goes with the next session.
        sessions = os.path.join(self.dir, "sessions")
        subprocess.run([os.path.join(os.path.dirname(self.command),
                                     "wine-session.sh"), sessions, "true"],
                       env=self.env, check=True, timeout=120)
        self.assertEqual(os.listdir(sessions), [".lock"])

    def test_a_failing_lane_fails_the_command(self):
        # Every other lane passes: the reproducible lane's check too.
        with open(os.path.join(os.path.dirname(self.command),
                               "reproducible.sh"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        done = subprocess.run([self.command], env=dict(
            self.env, RIG_FAILING_PRESET="ci-win64"), capture_output=True,
            text=True, stdin=subprocess.DEVNULL, timeout=120)
        said = done.stdout + done.stderr
        self.assertEqual(done.returncode, 1, said)
        summary = said[said.rindex("== summary"):]
        self.assertIn("  ci-win64: FAILED (1), log: ", summary)
        for name in ("ci-win32", "ci-win32-clang", "ci-win32-checked",
                     "windows-on-wine", "reproducible"):
            self.assertIn(f"  {name}: passed\n", summary)

    def test_ctrl_c_to_its_process_group(self):
        self.interrupt(lambda pid: os.killpg(pid, signal.SIGINT), 130)

    def test_sigterm_to_its_own_pid(self):
        self.interrupt(lambda pid: os.kill(pid, signal.SIGTERM), 143)


if __name__ == "__main__":
    unittest.main(verbosity=2)
