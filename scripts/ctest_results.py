# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""What a CTest run says of each of its tests: from the run's JUnit file
(ctest --output-junit), whether it failed and its output; from CTest's
own line as the test ends, how ("Failed", "Timeout", "Exception:
SegFault" ...), which the JUnit file does not say; and from its output,
how the command of its Wine session ended, as the session says it."""

import collections
import os
import re
import subprocess
import xml.etree.ElementTree as ET

# A test's result line, as CTest prints it when the test ends.
RESULT = re.compile(
    r"^ *\d+/\d+ Test +#\d+: (\S+) \.+ *(?:\*\*\*)?(.+?) +[\d.]+ sec$")

# A Wine session's last word on its command (scripts/wine-session.sh):
# "wine-session-outcome: KIND [VALUE]", KIND one of these.
OUTCOME = re.compile(r"^wine-session-outcome: (\w+)(?: (\d+))?$", re.M)
EXITED, SIGNALLED, TIMED_OUT = "exit", "signal", "timeout"
CRASHED, UNMATCHED = "crashed", "unmatched"

Test = collections.namedtuple("Test", "failed result output outcome")
Outcome = collections.namedtuple("Outcome", "kind value")


def outcome(output):
    """How the session that wrote `output` says its command ended (the
    last such line: a session's command may run sessions of its own), or
    None where no session said."""
    found = OUTCOME.findall(output)
    if not found:
        return None
    kind, value = found[-1]
    return Outcome(kind, int(value) if value else None)


def outcome_line(kind, value=None):
    """The line a session ends with, for a stand-in of one."""
    line = f"wine-session-outcome: {kind}"
    return line if value is None else f"{line} {value}"


def run(command, junit, out, **popen_args):
    """Runs a CTest command with a JUnit file, its output written to `out`
    as it comes. Returns its exit code and each test the JUnit file lists
    (none where CTest wrote none), by name."""
    if os.path.exists(junit):
        os.remove(junit)
    results = {}
    with subprocess.Popen(command + ["--output-junit", junit], text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, errors="replace",
                          **popen_args) as process:
        for line in process.stdout:
            out.write(line)
            out.flush()
            match = RESULT.match(line.rstrip("\n"))
            if match:
                results[match[1]] = match[2]
    tests = {}
    if os.path.exists(junit):
        for case in ET.parse(junit).getroot().iter("testcase"):
            name = case.get("name")
            # "run" is passed; "fail", "notrun" (not started) are not.
            failed = case.get("status") not in ("run", "disabled")
            output = case.findtext("system-out") or ""
            tests[name] = Test(failed, results.get(name), output,
                               outcome(output))
    return process.returncode, tests
