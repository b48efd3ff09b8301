# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""A CTest run and what its records say of each test: CTest's Test.xml
(ctest -T Test), and each GoogleTest program's result file, which the
build has it write in BUILD/Testing/gtest/TEST.xml."""

import collections
import os
import pathlib
import shutil
import subprocess
import xml.etree.ElementTree as ET

# `exit_code` is CTest's word for the end ("Failed", "Timeout", "SEGFAULT"
# ..., None for a pass), `exit_value` the process's exit code where it
# exited.
Test = collections.namedtuple("Test", "failed exit_code exit_value")


def gtest_results(build):
    return os.path.join(build, "Testing", "gtest")


def run(build, command, out, keep=None, **popen_args):
    """Runs a CTest command on the tree `build` (its --test-dir), its
    output written to `out` as it comes, and its Test.xml copied to `keep`
    if given. Returns its exit code and results(build)."""
    shutil.rmtree(gtest_results(build), ignore_errors=True)
    tag = pathlib.Path(build, "Testing", "TAG")
    tag.unlink(missing_ok=True)
    out.flush()
    rc = subprocess.run(command + ["--test-dir", build, "-T", "Test"],
                        stdout=out, stderr=subprocess.STDOUT,
                        stdin=subprocess.DEVNULL, **popen_args).returncode
    if keep and tag.exists():
        shutil.copyfile(test_xml(build), keep)
    return rc, results(build)


def test_xml(build):
    with open(os.path.join(build, "Testing", "TAG")) as f:
        return os.path.join(build, "Testing", f.readline().strip(),
                            "Test.xml")


def results(build):
    """Each test of the tree's last `ctest -T Test` run, by name (none
    where it wrote no Test.xml)."""
    try:
        root = ET.parse(test_xml(build)).getroot()
    except OSError:
        return {}
    tests = {}
    for test in root.iterfind(".//Test[@Status]"):
        measured = {m.get("name"): m.findtext("Value")
                    for m in test.iter("NamedMeasurement")}
        value = measured.get("Exit Value")
        tests[test.findtext("Name")] = Test(
            test.get("Status") != "passed", measured.get("Exit Code"),
            int(value) if value and value.lstrip("-").isdigit() else None)
    return tests


def gtest_passed(build, name):
    """Whether the GoogleTest program of test `name` wrote, in this run, a
    result file with cases that all passed."""
    try:
        suites = ET.parse(os.path.join(gtest_results(build),
                                       name + ".xml")).getroot()
    except (OSError, ET.ParseError):
        return False
    return (int(suites.get("tests", 0)) > 0
            and suites.get("failures") == "0" and suites.get("errors") == "0")
