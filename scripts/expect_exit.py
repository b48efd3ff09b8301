#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""Runs a command, showing its output (standard output and error as one) as
it comes, and exits with 0 only where the command exited with the code
given and its output matches the pattern given, searched for in the whole
of it: a verdict that CTest cannot give, as it ignores the exit code of a
test that has a PASS_REGULAR_EXPRESSION.

    expect_exit.py CODE PATTERN COMMAND [ARG...]
"""

import re
import subprocess
import sys


def main():
    code, pattern, *command = sys.argv[1:]
    output = bytearray()
    with subprocess.Popen(command, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT) as run:
        for line in run.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
            output += line
    exited = run.returncode == int(code)
    matched = re.search(pattern, output.decode(errors="replace"))
    if not exited:
        print(f"expect_exit: exit code {run.returncode}, not {code}",
              file=sys.stderr)
    if not matched:
        print(f"expect_exit: no match for /{pattern}/", file=sys.stderr)
    return 0 if exited and matched else 1


if __name__ == "__main__":
    sys.exit(main())
