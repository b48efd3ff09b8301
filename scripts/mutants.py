#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The mutant run: builds the program with each deliberate fault in
tests/mutants (NAME.patch, a diff of src/main.cpp whose first line says what
it breaks) in copies of the sources under build/mutants, and runs the 32-bit
tests on it. Exits 0 when each is killed (some test failed on it), 1 if one
survives, 2 for an unknown name or when the unmutated program fails.

    scripts/mutants.py [NAME ...]     (default: every mutant, by name)

Each mutant's output is in build/mutants/results/NAME.log, and the Test.xml
its killers are read from in NAME.xml.
"""

import concurrent.futures
import os
import pathlib
import queue
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts" / "lib"))
import ctest_records  # noqa: E402

WORK = ROOT / "build" / "mutants"
RESULTS = WORK / "results"
PATCHES = ROOT / "tests" / "mutants"
# No mutant needs these; the licence check reads a checkout, not a copy.
EXCLUDED_LABELS = "^(soak|bench|desktop|rig|licence)$"


class Worker:
    def __init__(self, index, jobs):
        self.tree = WORK / f"tree-{index}"
        self.jobs = str(jobs)
        self.build = self.tree / "build" / "win32"
        self.make = ["cmake", "--build", self.build, "-j", self.jobs]
        self.source = self.tree / "src" / "main.cpp"
        self.log = WORK / f"tree-{index}.log"

    def run(self, log, command):
        """Whether the command succeeds, run in the tree, its output in log."""
        with open(log, "a") as out:
            out.write("$ " + " ".join(map(str, command)) + "\n")
            out.flush()
            return subprocess.run(command, cwd=self.tree, stdout=out,
                                  stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL).returncode == 0

    def prepare(self):
        """Whether the copy, unmutated, builds and passes its tests."""
        shutil.rmtree(self.tree, ignore_errors=True)
        self.tree.mkdir(parents=True, exist_ok=True)
        self.log.write_text("")
        if not all(self.run(self.log, step) for step in [
                [ROOT / "scripts" / "copy-sources.sh", self.tree],
                ["cmake", "--preset", "win32", "-DMINHATELA_DESKTOP_TEST=OFF"],
                self.make]):
            return False
        self.original = self.source.read_bytes()
        return self.test(WORK / self.tree.name)[0] == 0

    def test(self, stem):
        """CTest's exit code, and how each failed test failed, by name."""
        with open(f"{stem}.log", "a") as out:
            rc, tests = ctest_records.run(
                self.build, ["ctest", "-j", self.jobs, "-LE", EXCLUDED_LABELS],
                out, keep=f"{stem}.xml", cwd=self.tree)
        # Past its time: CTest's limit, or its session's (124) a minute before.
        return rc, {name: "timed out" if t.exit_code == "Timeout"
                    or t.exit_value == 124 else "failed"
                    for name, t in tests.items() if t.failed}

    def try_mutant(self, name):
        """The mutant's verdict, how it died, and the tests that failed."""
        stem = RESULTS / name
        for old in RESULTS.glob(f"{name}.*"):
            old.unlink()
        # git apply changes nothing when any part of the patch does not match.
        if not self.run(f"{stem}.log",
                        ["git", "apply", PATCHES / f"{name}.patch"]):
            return "the program no longer has this mutant's text", "", {}
        try:
            if not self.run(f"{stem}.log", self.make):
                return "does not build", "", {}
            rc, killers = self.test(stem)
            if rc != 0 and killers and set(killers.values()) == {"timed out"}:
                # A test that runs past its time may only have been slow:
                # the mutant counts as killed if its tests fail once more.
                first = killers
                rc, killers = self.test(f"{stem}.again")
                if rc == 0:
                    return "SURVIVED its second try", "timed out once", first
                if set(killers.values()) == {"timed out"}:
                    return "killed", "timed out, twice", killers
            if rc == 0:
                return "SURVIVED", "", {}
            if not killers:
                return (f"CTest failed ({rc}) with no failed test: see "
                        f"{stem.relative_to(ROOT)}.log"), "", {}
            return "killed", "failed", killers
        finally:
            self.source.write_bytes(self.original)


def main():
    known = sorted(patch.stem for patch in PATCHES.glob("*.patch"))
    chosen = sys.argv[1:]
    unknown = [name for name in chosen if name not in known]
    if unknown:
        print(f"usage: {sys.argv[0]} [NAME ...]\n"
              f"unknown mutants: {' '.join(unknown)}\n"
              f"known: {' '.join(known)}", file=sys.stderr)
        return 2
    mutants = [name for name in known if not chosen or name in chosen]
    # The copies' sessions use this checkout's prefix, booted once here.
    os.environ["WINE_SESSION_PREFIXES"] = str(ROOT / "build" / "wine")
    subprocess.run([ROOT / "scripts" / "wine-session.sh", "--prepare"],
                   check=True)
    cores = len(os.sched_getaffinity(0))
    count = max(1, min(len(mutants), cores // 5))
    workers = [Worker(i, max(2, cores // count)) for i in range(count)]
    RESULTS.mkdir(parents=True, exist_ok=True)
    print(f"{len(mutants)} mutants, {count} builds side by side", flush=True)
    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        ready = list(pool.map(Worker.prepare, workers))
        broken = [str(w.log) for w, ok in zip(workers, ready) if not ok]
        if broken:
            print("The unmutated program fails its tests: see "
                  + " ".join(broken), file=sys.stderr)
            return 2
        # Each worker takes the next mutant until it takes its None.
        todo, results = queue.SimpleQueue(), {}
        for name in mutants + [None] * count:
            todo.put(name)

        def work(worker):
            for name in iter(todo.get, None):
                verdict, how, killers = results[name] = worker.try_mutant(name)
                print(f"  {name}: {verdict}{f' ({how})' if how else ''} "
                      f"{' '.join(killers)}\n", end="", flush=True)

        list(pool.map(work, workers))

    print("\n| mutant | breaks | result | how | failed on it |\n"
          "|---|---|---|---|---|")
    for name in mutants:
        verdict, how, killers = results[name]
        breaks = (PATCHES / f"{name}.patch").read_text().split("\n")[0]
        tests = ", ".join(test if way == "failed" else f"{test} ({way})"
                          for test, way in killers.items())
        print(f"| {name} | {breaks.removeprefix('Breaks: ')} | {verdict} | "
              f"{how} | {tests} |")
    survivors = [name for name in mutants if results[name][0] != "killed"]
    if survivors:
        print(f"\nNot killed: {' '.join(survivors)}", file=sys.stderr)
        return 1
    print(f"\nAll {len(mutants)} mutants killed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
