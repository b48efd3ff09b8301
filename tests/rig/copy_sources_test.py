#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""scripts/copy-sources.sh, which the mutant run, the reproducibility check
and the signing test build in, copies what git tracks as it is in the
working tree, and nothing else, and says which commit the copy is.

Run by CTest; COPY_SOURCES names the script, COPY_SOURCES_WORK the folder
to work in. The script copies the checkout it stands in, so each case
makes a scratch checkout holding a copy of it.
"""

import os
import shutil
import stat
import subprocess
import unittest

SCRIPT = os.environ["COPY_SOURCES"]
WORK = os.environ["COPY_SOURCES_WORK"]
# The scratch checkouts' commits, whatever the user's git settings say.
SCRATCH_GIT = {"GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1",
               "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org",
               "GIT_COMMITTER_NAME": "t",
               "GIT_COMMITTER_EMAIL": "t@example.org"}


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def files(top):
    """Every file under a folder, by its path there, with its text."""
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            with open(path) as f:
                found[os.path.relpath(path, top)] = f.read()
    return found


class CopySources(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(WORK, self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.work, ignore_errors=True)
        self.checkout = os.path.join(self.work, "checkout")
        self.copy = os.path.join(self.work, "copy")
        write(os.path.join(self.checkout, "scripts", "copy-sources.sh"),
              open(SCRIPT).read(), 0o755)
        write(os.path.join(self.checkout, ".gitignore"), "build/\n*.pyc\n")
        for name in ("kept.txt", "edited.txt", "deleted.txt", "sub/dir/a b"):
            write(os.path.join(self.checkout, name), f"committed {name}\n")
        write(os.path.join(self.checkout, "run.sh"), "#!/bin/sh\n", 0o755)
        self.git("init", "-q")
        self.git("add", ".")
        self.git("commit", "-q", "-m", "scratch")
        self.head = self.git("rev-parse", "HEAD").strip()

    def git(self, *args):
        return subprocess.run(["git", *args], cwd=self.checkout, check=True,
                              capture_output=True, text=True,
                              env={**os.environ, **SCRATCH_GIT}).stdout

    def run_copy(self, script=None, dest=None):
        return subprocess.run(
            [script or os.path.join(self.checkout, "scripts",
                                    "copy-sources.sh"), dest or self.copy],
            capture_output=True, text=True)

    def test_the_tracked_files_as_the_working_tree_has_them(self):
        write(os.path.join(self.checkout, "edited.txt"), "edited\n")
        os.remove(os.path.join(self.checkout, "deleted.txt"))
        write(os.path.join(self.checkout, "added.txt"), "added\n")
        self.git("add", "added.txt")
        write(os.path.join(self.checkout, "intended.txt"), "intended\n")
        self.git("add", "-N", "intended.txt")
        write(os.path.join(self.checkout, "untracked.txt"), "untracked\n")
        write(os.path.join(self.checkout, "build", "leftover"), "built\n")
        write(os.path.join(self.checkout, "tests", "x.pyc"), "ignored\n")
        copied = self.run_copy()
        self.assertEqual(copied.returncode, 0, copied.stderr)
        self.assertEqual(files(self.copy), {
            ".gitignore": "build/\n*.pyc\n",
            "scripts/copy-sources.sh": open(SCRIPT).read(),
            "kept.txt": "committed kept.txt\n",
            "edited.txt": "edited\n",
            "sub/dir/a b": "committed sub/dir/a b\n",
            "run.sh": "#!/bin/sh\n",
            "added.txt": "added\n",
            "intended.txt": "intended\n",
            "COMMIT": self.head + "-dirty\n"})
        mode = os.stat(os.path.join(self.copy, "run.sh")).st_mode
        self.assertTrue(mode & stat.S_IXUSR, "run.sh lost its execute bit")

    def test_the_commit_is_dirty_only_where_the_tree_differs(self):
        for case, change, commit in (
                ("as committed", None, self.head),
                ("an untracked file", "untracked.txt", self.head + "-dirty"),
                ("an edit", "kept.txt", self.head + "-dirty")):
            with self.subTest(case):
                if change:
                    write(os.path.join(self.checkout, change), "changed\n")
                shutil.rmtree(self.copy, ignore_errors=True)
                copied = self.run_copy()
                self.assertEqual(copied.returncode, 0, copied.stderr)
                with open(os.path.join(self.copy, "COMMIT")) as f:
                    self.assertEqual(f.read(), commit + "\n")

    def test_it_refuses_what_it_cannot_copy_into_or_from(self):
        copied = self.run_copy()
        self.assertEqual(copied.returncode, 0, copied.stderr)
        before = files(self.copy)
        for case, script, dest, said in (
                ("a folder that is not empty", None, self.copy,
                 "is not empty"),
                ("a copy, which is no checkout",
                 os.path.join(self.copy, "scripts", "copy-sources.sh"),
                 os.path.join(self.work, "copy-of-a-copy"),
                 "is not the top of a git checkout")):
            with self.subTest(case):
                refused = self.run_copy(script, dest)
                self.assertEqual(refused.returncode, 2)
                self.assertIn(said, refused.stderr)
                self.assertEqual(files(dest),
                                 before if dest == self.copy else {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
