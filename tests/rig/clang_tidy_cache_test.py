#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""scripts/clang_tidy_cached.py, which runs the static analysis
tests, passes a source again at once only where nothing that decides
clang-tidy's verdict has changed (what it reads, its arguments, its
binary), in any clone, and never keeps a finding.

Run by CTest; CLANG_TIDY names clang-tidy, CLANG_TIDY_CACHED the script,
CXX a compiler for the host, CACHE_TEST_WORK the folder to work in. Each
case analyses a scratch project with the real clang-tidy, with one check: a function's unnamed parameter, which a NOLINT comment in a header
may excuse.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

CLANG_TIDY = os.environ["CLANG_TIDY"]
SCRIPT = os.environ["CLANG_TIDY_CACHED"]
CXX = os.environ["CXX"]
WORK = os.environ["CACHE_TEST_WORK"]
KEPT = "clang-tidy passed on these same inputs before"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class ClangTidyCache(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(WORK, self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.work, ignore_errors=True)
        self.cache = os.path.join(self.work, "cache")
        self.make_project(os.path.join(self.work, "checkout"))

    def make_project(self, top, define=""):
        self.top = top
        write(os.path.join(top, ".clang-tidy"),
              "Checks: '-*,readability-named-parameter'\n"
              "HeaderFilterRegex: '.*'\nWarningsAsErrors: '*'\n")
        write(os.path.join(top, "src", "unit.h"),
              "int twice(int, int x) { return 2 * x; } // NOLINT\n")
        # BAD, defined by clang-tidy's own arguments alone, exposes a
        # finding that no key part but those arguments shows.
        write(os.path.join(top, "src", "unit.cpp"),
              '#include "unit.h"\nint four() { return twice(0, 2); }\n'
              '#ifdef BAD\nint thrice(int, int x) { return 3 * x; }\n'
              '#endif\n')
        build = os.path.join(top, "build")
        os.makedirs(build, exist_ok=True)
        unit = os.path.join(top, "src", "unit.cpp")
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump([{"directory": build, "file": unit,
                        "command": f"{CXX} {define} -c '{unit}' -o unit.o"}],
                      f)

    def analyse(self, source="src/unit.cpp", clang_tidy=CLANG_TIDY,
                extra=()):
        return subprocess.run(
            [sys.executable, SCRIPT, self.cache, self.top, clang_tidy,
             "-p", os.path.join(self.top, "build"), "--quiet", *extra,
             os.path.join(self.top, source)],
            capture_output=True, text=True,
            # In the build folder, as CTest runs it: clang-tidy 19 takes
            # its header filter from the configuration found from there.
            cwd=os.path.join(self.top, "build"))

    def assert_analysed(self, run, passes):
        self.assertNotIn(KEPT, run.stdout)
        self.assertEqual(run.returncode == 0, passes, run.stdout + run.stderr)
        if not passes:
            self.assertIn("readability-named-parameter", run.stdout)

    def test_a_pass_is_kept_for_the_same_inputs_in_any_clone(self):
        self.assert_analysed(self.analyse(), passes=True)
        again = self.analyse()
        self.assertEqual(again.returncode, 0)
        self.assertIn(KEPT, again.stdout)
        # Another clone, in another place: the same inputs.
        self.make_project(os.path.join(self.work, "another clone"))
        elsewhere = self.analyse()
        self.assertEqual(elsewhere.returncode, 0)
        self.assertIn(KEPT, elsewhere.stdout)

    def test_a_finding_is_found_every_time(self):
        write(os.path.join(self.top, "src", "unit.h"),
              "int twice(int, int x) { return 2 * x; }\n")
        self.assert_analysed(self.analyse(), passes=False)
        self.assert_analysed(self.analyse(), passes=False)

    def test_a_change_to_what_decides_the_verdict_analyses_again(self):
        def another_clang_tidy():
            copy = os.path.join(self.work, "bin", "clang-tidy")
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(shutil.which(CLANG_TIDY), copy)
            return {"clang_tidy": copy}

        installed = os.path.join(self.work, "installed", "clang-tidy")

        def install_clang_tidy(extra=""):
            """A clang-tidy at one path, that runs the real one with `extra`
            arguments too: each put in place as a package upgrade puts it,
            a new file renamed over the old one, and of the same size and
            time as every other, as two builds of one release may be."""
            os.makedirs(os.path.dirname(installed), exist_ok=True)
            script = (f'#!/bin/sh\nexec "{shutil.which(CLANG_TIDY)}" "$@" '
                      f'{extra:20}\n')
            write(installed + ".new", script)
            os.chmod(installed + ".new", 0o755)
            os.utime(installed + ".new", ns=(0, 0))
            os.replace(installed + ".new", installed)
            return {"clang_tidy": installed}

        # Each change: the analysis whose pass is kept, the change, made to
        # the project or its tools, which returns how it is then analysed
        # (if not as before), and whether that passes.
        as_it_is = dict
        changes = {
            # A comment, which preprocessing drops: the NOLINT goes.
            "the header's comment": (as_it_is, lambda: write(
                os.path.join(self.top, "src", "unit.h"),
                "int twice(int, int x) { return 2 * x; } // no excuse\n"),
                False),
            "the configuration": (as_it_is, lambda: write(
                os.path.join(self.top, ".clang-tidy"),
                "Checks: '-*,misc-unused-parameters'\n"
                "HeaderFilterRegex: '.*'\n"), True),
            "the compile command": (
                as_it_is, lambda: self.make_project(self.top, define="-DX"),
                True),
            "clang-tidy's arguments": (
                as_it_is, lambda: {"extra": ["--extra-arg=-DBAD"]}, False),
            "clang-tidy, at another path": (as_it_is, another_clang_tidy,
                                            True),
            "clang-tidy, replaced in place": (
                install_clang_tidy,
                lambda: install_clang_tidy("--extra-arg=-DBAD"), False),
        }
        for what, (before, change, passes) in changes.items():
            with self.subTest(what):
                self.make_project(self.top)
                kept = before()
                self.analyse(**kept)
                self.assertIn(KEPT, self.analyse(**kept).stdout)
                self.assert_analysed(self.analyse(**(change() or kept)),
                                     passes)

    def test_a_pass_unused_for_30_days_goes_when_another_is_kept(self):
        os.makedirs(self.cache)
        day = 24 * 3600
        for name, age in (("old.pass", 31 * day), ("recent.pass", 29 * day)):
            write(os.path.join(self.cache, name), "")
            when = os.stat(os.path.join(self.cache, name)).st_mtime - age
            os.utime(os.path.join(self.cache, name), (when, when))
        self.assert_analysed(self.analyse(), passes=True)
        left = sorted(os.listdir(self.cache))
        self.assertNotIn("old.pass", left)
        self.assertIn("recent.pass", left)
        self.assertEqual(len(left), 2, left)

    def test_a_header_without_a_compile_command_is_always_analysed(self):
        for _ in range(2):
            self.assert_analysed(self.analyse("src/unit.h"), passes=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
