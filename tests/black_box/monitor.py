# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The running monitor as the Linux side sees it: started under Wine, found
on the X display, driven with xdotool's real input events and read back
through the probe (the value box's text, the controls' positions) and X
screenshots (the drawing area).

It needs the Wine session's DISPLAY and WINEPREFIX, and MINHATELA_EXE,
PROBE_EXE and RESOURCE_H naming the program, the probe and the identifiers
header.
"""

import itertools
import os
import re
import select
import statistics
import subprocess
import tempfile
import threading
import time


def probe():
    return os.environ["PROBE_EXE"]


def identifier(name):
    with open(os.environ["RESOURCE_H"]) as header:
        return int(dict(re.findall(r"#define (ID_\w+) (\d+)",
                                   header.read()))[name])

GREEN = (0, 255, 0)
BLACK = (0, 0, 0)
# Between two looks at the value box while waiting on it: a change stays
# until the next tick's, and stillness is judged over a third of a second.
POLL = 0.02


def output(*command, timeout=60, env=None):
    """What a command prints; a failure or a hang says what it was."""
    try:
        done = subprocess.run(command, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=timeout,
                              env=env)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"{command} did not end within {timeout} s; "
                             f"it said: {e.stderr}") from None
    if done.returncode != 0:
        raise AssertionError(f"{command} exited with code {done.returncode}; "
                             f"it said: {done.stderr}")
    return done.stdout


class Probe:
    """The probe, asked question after question by one process of it: a
    Windows process started for each would cost more than the program."""

    def __init__(self, log, env=None):
        self.log = log
        with open(log, "w") as errors:
            self.process = subprocess.Popen(
                ["wine", probe(), "serve"], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=errors, env=env)
        self.pending = b""

    def ask(self, *question, timeout=60):
        """Its answer; a failed question, or none in time, says why."""
        self.process.stdin.write((" ".join(question) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n.\n" not in b"\n" + self.pending:
            left = deadline - time.monotonic()
            ready = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready[0] else b""
            if not chunk:
                self.end()
                raise AssertionError(
                    f"the probe gave no answer to {question} within "
                    f"{timeout} s; it said: {self.said()}")
            self.pending += chunk
        answer, self.pending = (b"\n" + self.pending).split(b"\n.\n", 1)
        answer = answer[1:].decode()
        if answer == "!" or answer.endswith("\n!"):
            raise AssertionError(f"the probe could not answer {question}; "
                                 f"it said: {self.said()}")
        return answer + "\n" if answer else ""

    def said(self):
        with open(self.log, errors="replace") as log:
            return log.read() or "(nothing)"

    def end(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# Wine's notes of each exception that the program raises, and how it is
# dispatched, go to its log: a fault in a window procedure leaves no other
# trace where the platform drops it on its way out of the callback.
EXCEPTIONS_CHANNEL = "+seh"
# A note of a fault (an error status: access violation c0000005, ...), or
# Wine's word of a crash.
FAULT_NOTE = re.compile(r"code=c[0-9a-f]{7}\b|Unhandled", re.IGNORECASE)
# The notes of a fault that a failure's message quotes (the first say which
# fault and where).
NOTES_SHOWN = 4
# Distinct lines of a log kept track of; past that, lines are written as
# they come.
DISTINCT_LINES = 10000


class WineLog:
    """A Wine process's output, written to a file as it comes, each line
    once: a dropped fault is raised again at each retry of the paint,
    thousands of times a second, and noted each time. How often each line
    came is added at the end."""

    def __init__(self, path, output):
        self.path = path
        self.counts = {}
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self.copy, args=(output,),
                                       daemon=True)
        self.thread.start()

    def copy(self, output):
        # Read as it comes, not to its end: a helper that Wine starts for
        # the program may hold the pipe open after the program has ended.
        fd, pending = output.fileno(), b""
        with open(self.path, "wb") as log:
            while True:
                if not select.select([fd], [], [], 0.2)[0]:
                    if self.ended.is_set():
                        break
                    continue
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                *lines, pending = (pending + chunk).split(b"\n")
                for line in lines:
                    self.write(line + b"\n", log)
            if pending:
                self.write(pending + b"\n", log)
            repeated = [(n, line) for line, n in self.counts.items() if n > 1]
            if repeated:
                log.write(b"(lines that came again, and how often in all:)\n")
                for n, line in repeated:
                    log.write(b"%8d  %s" % (n, line))
        output.close()

    def write(self, line, log):
        if line in self.counts:
            self.counts[line] += 1
            return
        if len(self.counts) < DISTINCT_LINES:
            self.counts[line] = 1
        log.write(line)
        log.flush()

    def close(self, timeout=10):
        """Once the process has ended: the rest of what it wrote is kept."""
        self.ended.set()
        self.thread.join(timeout)

    def faults(self):
        """What the log notes of faults, for a failure's message: each
        distinct note, how often it came, and where the log is."""
        notes = [f"  {line.decode(errors='replace').rstrip()}"
                 + (f" ({n} times)" if n > 1 else "")
                 for line, n in list(self.counts.items())
                 if FAULT_NOTE.search(line.decode(errors="replace"))]
        if not notes:
            return ""
        return (f"\nWine's log {os.path.basename(self.path)} (kept with the "
                f"session's logs) notes a fault:\n"
                + "\n".join(notes[:NOTES_SHOWN]))


def window_manager(timeout=30):
    """Openbox started on this session's display, once it manages it; the
    caller ends it."""
    wm = subprocess.Popen(["openbox"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    while "window id" not in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
            text=True, stdin=subprocess.DEVNULL, timeout=60).stdout:
        if wm.poll() is not None:
            raise AssertionError(
                f"the window manager exited with code {wm.returncode}")
        if time.monotonic() > deadline:
            wm.kill()
            raise AssertionError("the window manager did not start")
        time.sleep(0.2)
    return wm


def inner_session_environment():
    """The environment for a Wine session started from inside this one: its
    own Wine settings, but marked as this session's, so that ending this one
    ends it too."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith("WINE") or k == "WINE_SESSION_DIRS"}


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def colours(self):
        return {self.at(x, y) for x in range(self.width)
                for y in range(self.height)}

    def green_rows(self, x):
        return [y for y in range(self.height) if self.at(x, y) == GREEN]


def painted(image):
    """Whether a paint has covered the area: its black background, most of
    it, and a trace of one colour. The control's own grey and its black
    placeholder text, before the first paint, are two colours too."""
    colours = image.colours()
    if BLACK not in colours or len(colours) != 2:
        return False
    black = sum(1 for i in range(0, len(image.rgb), 3)
                if image.rgb[i:i + 3] == bytes(BLACK))
    return 2 * black > image.width * image.height


def locale_environment(locale):
    """This environment, but with Wine's language that of `locale` alone:
    LC_ALL overrides LANG and every LC_ variable, and LANGUAGE, which
    would still choose messages, is dropped."""
    environment = dict(os.environ, LC_ALL=locale)
    environment.pop("LANGUAGE", None)
    return environment


class Monitor:
    """One run of the program, from its start to its exit."""

    runs = itertools.count(1)

    def __init__(self, exe=None, shown_within=60, locale=None):
        # Wine writes its own texts (the system menu's) in the language of
        # the locale it runs in: the tests' own, or `locale`, for the
        # program and the probe alike.
        self.env = locale_environment(locale) if locale else None
        # What Wine says about the program goes to the session's logs, which
        # are kept when the test fails.
        logs = os.environ.get("WINE_SESSION_LOGS", tempfile.gettempdir())
        self.log = os.path.join(logs, f"monitor-{next(self.runs)}.log")
        environment = dict(self.env or os.environ)
        environment["WINEDEBUG"] = (os.environ.get("WINEDEBUG", "-all") + ","
                                    + EXCEPTIONS_CHANNEL)
        self.process = subprocess.Popen(
            ["wine", exe or os.environ["MINHATELA_EXE"]],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, env=environment)
        self.wine_log = WineLog(self.log, self.process.stdout)
        self.probe = None
        # Until its window shows; a program that ends first, or never shows
        # it, is reported at once with what Wine said.
        deadline = time.monotonic() + shown_within
        while True:
            if not self.alive():
                self.stop()
                raise AssertionError(
                    f"the monitor ended with exit code {self.process.poll()} "
                    f"before its window showed; Wine said:\n{self.said()}")
            shown = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name",
                 "^Minha Tela$"], capture_output=True, text=True,
                stdin=subprocess.DEVNULL, timeout=30).stdout.split()
            if shown:
                self.window = shown[0]
                break
            if time.monotonic() > deadline:
                raise self.failure(
                    f"the monitor's window did not show within "
                    f"{shown_within} s; Wine said:\n{self.said()}")
            time.sleep(0.1)
        self.probe = Probe(self.log.replace("monitor-", "probe-"), self.env)
        self.layout = {}
        for line in self.probe.ask("layout").splitlines():
            name, *numbers = line.split()
            self.layout[name] = [int(n) for n in numbers]
        # Shown is not yet painted: wait for the first paint's flat trace,
        # in whatever colour it is drawn (the colour is the painter test's
        # and the 1 Hz case's to check, and a wrong one fails them as a
        # colour, not every case that only needs the dialog up).
        deadline = time.monotonic() + 20
        while not painted(self.drawing()):
            if time.monotonic() > deadline:
                raise self.failure("the drawing area was never painted")
            time.sleep(0.1)

    def failure(self, what):
        """An AssertionError that says what failed, and what Wine's log of
        the program notes of a fault; the program is ended first, so that
        a fault retried without end stops."""
        self.stop()
        return AssertionError(what + self.wine_log.faults())

    def said(self):
        with open(self.log, errors="replace") as log:
            return log.read() or "(nothing)"

    def readout(self):
        return self.probe.ask("text",
                              str(identifier("ID_EDIT_VALOR"))).rstrip("\n")

    def click_at(self, x, y):
        output("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def wait_until_still(self, quiet=0.3, timeout=10):
        """Until the value box has not changed for `quiet` seconds: after a
        click on Para, once the click has reached the program."""
        last, since = self.readout(), time.monotonic()
        deadline = since + timeout
        while time.monotonic() - since < quiet:
            if time.monotonic() > deadline:
                raise self.failure("the readout never stood still")
            time.sleep(POLL)
            now = self.readout()
            if now != last:
                last, since = now, time.monotonic()

    def wait_for_readout_change(self, timeout=10):
        """Until the value box shows something new, with a bound."""
        start, deadline = self.readout(), time.monotonic() + timeout
        while self.readout() == start:
            if time.monotonic() > deadline:
                raise self.failure("the readout did not change")
            time.sleep(POLL)

    def click(self, control):
        left, top, right, bottom = self.layout[control]
        self.click_at((left + right) // 2, (top + bottom) // 2)

    def keys(self, *keys):
        output("xdotool", "windowfocus", "--sync", self.window)
        output("xdotool", "key", "--delay", "100", *keys)

    def drawing(self):
        """The drawing area as the screen shows it."""
        left, top, right, bottom = self.layout["desenho"]
        width, height = right - left, bottom - top
        rgb = subprocess.run(
            ["import", "-window", "root", "-crop",
             f"{width}x{height}+{left}+{top}", "+repage", "-depth", "8",
             "rgb:-"], check=True, capture_output=True, timeout=60).stdout
        return Image(width, height, rgb)

    def alive(self):
        return self.process.poll() is None

    def exit_code(self, timeout=15):
        return self.process.wait(timeout)

    def end(self):
        if self.alive() and self.probe is not None:
            self.probe.ask("close")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                pass
        self.stop()

    def stop(self):
        """Ends the program, if need be, and the probe; the log is then
        complete."""
        if self.alive():
            self.process.kill()
            self.process.wait()
        self.wine_log.close()
        if self.probe is not None:
            self.probe.end()


def trace_centres(image):
    """Per column, the middle of the trace's green pixels."""
    return [statistics.mean(image.green_rows(x)) for x in range(image.width)]


def period_in_columns(image):
    """The trace's period in columns of one screenshot, from the upward
    crossings of the zero row (the median of their distances), or None with
    less than a period shown. One column per tick and one period a second:
    it is the number of ticks a second, and cannot alias as a scroll
    measured between two screenshots can."""
    centres = trace_centres(image)
    zero = (image.height + 1) // 2
    crossings = [x for x in range(1, image.width)
                 if centres[x - 1] >= zero > centres[x]]  # rows grow downward
    if len(crossings) < 2:
        return None
    return statistics.median(q - p for p, q in zip(crossings, crossings[1:]))


def segment_breaks(image):
    """How the trace, column to column, departs from straight segments as
    the GDI draws them from one sample's row to the next. Each column's
    green is one run of rows, and each two neighbours' runs touch or
    overlap: where not, a gap, which no line of segments has. On a steep
    flank, where both runs span two rows or more and go the same way, a
    straight segment crosses each row once, so the runs share no row:
    where they do, a step. Returns the gaps, the steps, and how many pairs
    of columns lay on steep flanks."""
    runs, gaps, steps, steep = [], [], [], 0
    for x in range(image.width):
        rows = image.green_rows(x)
        if rows and rows != list(range(rows[0], rows[-1] + 1)):
            gaps.append(f"column {x}: rows {rows} are not one run")
        runs.append((rows[0], rows[-1]) if rows else None)
    for x in range(image.width - 1):
        if runs[x] is None or runs[x + 1] is None:
            continue
        (top, bottom), (next_top, next_bottom) = runs[x], runs[x + 1]
        if next_top > bottom + 1 or top > next_bottom + 1:
            gaps.append(f"columns {x} and {x + 1}: a gap between rows "
                        f"{top}-{bottom} and {next_top}-{next_bottom}")
        if (bottom > top and next_bottom > next_top
                and (next_top > top) == (next_bottom > bottom)
                and next_top != top and next_bottom != bottom):
            steep += 1
            if next_top <= bottom and top <= next_bottom:
                steps.append(f"columns {x} and {x + 1}: a step, rows "
                             f"{top}-{bottom} and {next_top}-{next_bottom} "
                             f"share a row")
    return gaps, steps, steep
