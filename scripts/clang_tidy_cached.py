#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
"""Runs clang-tidy on one source, as the static analysis tests do, and
keeps its pass: the same source, analysed again on the same inputs, passes
at once, as a compile found in the compiler cache is not compiled again.

    clang_tidy_cached.py CACHE SOURCE_DIR CLANG_TIDY -p BUILD ARG... FILE

A pass is keyed by all that clang-tidy's verdict follows from: the
clang-tidy and compiler binaries (path and content), the configuration it
takes for the file (--dump-config), its arguments, the file's compile
command, the preprocessed unit and the text of every file it reads; not
by the checkout's or build folder's places, so that every clone shares it.
A finding is never kept, and a source with no compile command in the tree
(a header) is always analysed. A pass unused for 30 days is removed.
"""

import contextlib
import hashlib
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

LIFETIME_DAYS = 30


def binary_identity(program):
    path = os.path.realpath(shutil.which(program) or program)
    with open(path, "rb") as f:
        return [path, hashlib.file_digest(f, "sha256").hexdigest()]


def compile_entry(build, source):
    source = os.path.realpath(source)
    with open(os.path.join(build, "compile_commands.json")) as f:
        return next((entry for entry in json.load(f) if os.path.realpath(
            os.path.join(entry["directory"], entry["file"])) == source), None)


def compile_arguments(entry):
    """The file's compile command, without its output."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    if "-o" in args:
        del args[args.index("-o"):args.index("-o") + 2]
    return [arg for arg in args if arg != "-c"]


def dependencies(depfile):
    """The files a make rule, as the compiler writes it, depends on."""
    with open(depfile) as f:
        rule = f.read().replace("\\\n", " ")
    words = rule.split(":", 1)[1].replace("\\ ", "\0").split()
    return [word.replace("\0", " ") for word in words]


def key_of(clang_tidy, args, source, build, source_dir):
    """The pass's key, or None where the file has no compile command."""
    entry = compile_entry(build, source)
    if entry is None:
        return None
    compile_args = compile_arguments(entry)
    # The files' text holds what preprocessing drops: NOLINT comments.
    with tempfile.TemporaryDirectory() as scratch:
        depfile = os.path.join(scratch, "unit.d")
        unit = subprocess.run([*compile_args, "-E", "-MD", "-MF", depfile],
                              cwd=entry["directory"], capture_output=True)
        if unit.returncode != 0:
            return None
        read = dependencies(depfile)
    config = subprocess.run([clang_tidy, *args[:-1], "--dump-config",
                             source], capture_output=True)
    if config.returncode != 0:
        return None
    # The build folder first: it may be inside the checkout.
    places = [(place, name) for folder, name in ((build, b"<build>"),
                                                  (source_dir, b"<source>"))
              for place in {os.path.realpath(folder).encode(),
                            os.path.abspath(folder).encode()}]

    def placeless(data):
        for place, name in places:
            data = data.replace(place, name)
        return data

    parts = [json.dumps([binary_identity(clang_tidy),
                         binary_identity(compile_args[0])]),
             "\0".join(args), "\0".join(compile_args), config.stdout,
             unit.stdout]
    for path in read:
        with open(os.path.join(entry["directory"], path), "rb") as f:
            parts += [path, f.read()]
    digest = hashlib.sha256()
    for part in parts:
        data = part if isinstance(part, bytes) else part.encode()
        digest.update(placeless(data))
        digest.update(b"\0\0")
    return digest.hexdigest()


def kept_pass(path):
    """What a kept pass printed, marked as used; None where none is kept."""
    with contextlib.suppress(FileNotFoundError):
        printed = path.read_bytes()
        os.utime(path)
        return printed
    return None


def remove_unused(cache):
    oldest = time.time() - LIFETIME_DAYS * 86400
    for path in cache.glob("*.pass"):
        # Another test's run may have removed it first.
        with contextlib.suppress(FileNotFoundError):
            if path.stat().st_mtime < oldest:
                path.unlink()


def main():
    cache, source_dir, clang_tidy, *args = sys.argv[1:]
    cache, source = pathlib.Path(cache), args[-1]
    build = args[args.index("-p") + 1]
    key = key_of(clang_tidy, args, source, build, source_dir)
    kept = key and cache / (key + ".pass")
    printed = kept_pass(kept) if kept else None
    if printed is not None:
        print(f"clang-tidy passed on these same inputs before ({key[:16]}); "
              "what it printed then:", flush=True)
        sys.stdout.buffer.write(printed)
        return 0
    run = subprocess.run([clang_tidy, *args], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    sys.stdout.buffer.write(run.stdout)
    if run.returncode == 0 and kept:
        cache.mkdir(parents=True, exist_ok=True)
        remove_unused(cache)
        # Whole or not at all, for the other tests' runs beside it.
        written = kept.with_suffix(f".{os.getpid()}")
        written.write_bytes(run.stdout)
        written.replace(kept)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
