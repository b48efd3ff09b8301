#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The run command's monitor on a desktop: a real window manager (Debian's
openbox) on the display of this test's session, the monitor opened there as
the README's run command opens it once built (scripts/show.sh), and its
window checked as the window manager sees it, then closed through the
window manager, which must end the program with exit code 0.

Run by CTest in a Wine session; MINHATELA_SOURCE_DIR names the project's
folder and MINHATELA_EXE the built program.
"""

import os
import subprocess
import tempfile
import time
import unittest

from monitor import inner_session_environment, window_manager

SOURCE = os.environ["MINHATELA_SOURCE_DIR"]
TITLE = "Minha Tela"


def x(command, display, **kw):
    return subprocess.run(command, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60,
                          env=dict(os.environ, DISPLAY=display), **kw)


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            if not result:
                raise AssertionError(f"timed out waiting for {what}")
            return result
        time.sleep(0.2)


class Desktop(unittest.TestCase):
    def setUp(self):
        # The session's display, with a window manager on it.
        self.display = os.environ["DISPLAY"]
        self.addCleanup(self.stop, window_manager())

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def start_run_command(self):
        """The run command's monitor, as scripts/run.sh opens it once built,
        with a session of its own on this display."""
        env = inner_session_environment()
        self.output = tempfile.TemporaryFile(mode="w+")
        run = subprocess.Popen(
            [os.path.join(SOURCE, "scripts", "show.sh"),
             os.environ["MINHATELA_EXE"]], cwd=SOURCE, env=env,
            stdin=subprocess.DEVNULL, stdout=self.output,
            stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.stop_group, run)
        return run

    @staticmethod
    def stop_group(process):
        if process.poll() is None:
            os.killpg(process.pid, 15)
            process.wait(30)

    def managed_window(self):
        """The monitor's window as the window manager lists it."""
        listed = x(["wmctrl", "-l"], self.display).stdout.splitlines()
        for line in listed:
            fields = line.split(None, 3)
            if len(fields) == 4 and fields[3] == TITLE:
                return fields[0]
        return None

    def check_managed_and_close(self, close):
        run = self.start_run_command()
        window = wait_for("the window in the window manager's list",
                          lambda: run.poll() is None and self.managed_window(),
                          60)
        clients = x(["xprop", "-root", "_NET_CLIENT_LIST"],
                    self.display).stdout
        self.assertIn(hex(int(window, 16)), clients)
        info = x(["xwininfo", "-id", window], self.display).stdout
        self.assertIn("Override Redirect State: no", info)
        # Framed by the window manager: it reports the frame it added.
        extents = x(["xprop", "-id", window, "_NET_FRAME_EXTENTS"],
                    self.display).stdout
        left, right, top, bottom = (int(n) for n in
                                    extents.split("=")[1].split(","))
        self.assertGreater(top, 0, extents)

        close(window)
        run.wait(60)
        self.output.seek(0)
        said = self.output.read()
        self.assertEqual(run.returncode, 0, said)
        self.assertIn("MinhaTela exited with code 0", said)

    def test_closed_by_the_window_manager(self):
        self.check_managed_and_close(
            lambda w: x(["wmctrl", "-F", "-c", TITLE], self.display))

    def test_closed_with_alt_f4(self):
        def alt_f4(window):
            x(["wmctrl", "-i", "-a", window], self.display)
            x(["xdotool", "key", "--delay", "100", "alt+F4"], self.display)
        self.check_managed_and_close(alt_f4)


if __name__ == "__main__":
    unittest.main(verbosity=2)
