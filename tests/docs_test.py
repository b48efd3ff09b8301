#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The project's documents point at what is there: every relative link of
README.md, CONTRIBUTING.md and docs/*.md reaches a file of the project (and
a heading of it, for a link with a #fragment), every project path they name
in code exists, and every preset a command of theirs names is one of
CMakePresets.json. The section of docs/testing.md on adding a test names,
for each function that registers tests, its keywords, and only those: the
lists its cmake_parse_arguments call is given.

Usage: docs_test.py SOURCE_DIR

A path in code is a word that starts with one of the project's folders
(src/, scripts/, tests/ ...) or is one of its top-level files. What lies
under build/ is made by the build and is not looked for. A placeholder
component (build/PRESET/..., tests/NAME.cpp) ends the path: what comes
before it must be a folder of the project.
"""

import glob
import json
import os
import re
import sys

FOLDERS = ("src", "res", "scripts", "tests", "docs", "cmake", "bench", ".ci")
TOP_FILES = ("README.md", "CONTRIBUTING.md", "CMakeLists.txt",
             "CMakePresets.json", ".clang-format", ".clang-tidy",
             ".gitattributes", ".gitignore")
# Words that stand for a name in a path: the documents write them in
# capitals, as in build/PRESET/Testing/wine-logs/TEST.
PLACEHOLDERS = {"PRESET", "TEST", "LANE", "NAME", "VERSION", "COMMIT", "ARCH"}

# A link's target, wherever its text began.
LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
INLINE_CODE = re.compile(r"`([^`]+)`")
PATH = re.compile(
    r"(?<![\w./$-])((?:%s)/[\w./*+-]*|(?:%s)(?![\w.]))" %
    ("|".join(re.escape(f) for f in FOLDERS + ("build",)),
     "|".join(re.escape(f) for f in TOP_FILES)))
PRESET = re.compile(r"--preset[ =]([\w.-]+)")

# Where a test is registered: its functions and their keywords.
ADDING_A_TEST = ("docs/testing.md", "Adding a test")
CMAKE_FILES = ("CMakeLists.txt", "cmake/*.cmake", "*/CMakeLists.txt")
# A function whose first command parses its keywords: its name, its
# positional parameters and the lists of its keywords.
PARSING_FUNCTION = re.compile(
    r"^function\((\w+)([^)]*)\)\s*cmake_parse_arguments\(ARG"
    r"\s+\"([^\"]*)\"\s+\"([^\"]*)\"\s+\"([^\"]*)\"", re.M)
KEYWORD = re.compile(r"^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*$")


def is_fence(line):
    # Fences may be indented, inside a list item.
    return line.lstrip().startswith("```")


def slug(heading):
    """The anchor that GitHub and GitLab give a heading."""
    text = re.sub(r"[`*]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip())
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def headings(path):
    anchors, fenced = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if is_fence(line):
                fenced = not fenced
            elif not fenced and line.startswith("#"):
                anchors.add(slug(line.lstrip("#")))
    return anchors


def code_spans(lines):
    """(line number, text) of each piece of code: inline code spans and the
    lines of fenced blocks, but a Mermaid diagram's."""
    fence = None
    for number, line in enumerate(lines, 1):
        if is_fence(line):
            fence = None if fence is not None else line.lstrip()[3:].strip()
        elif fence is not None:
            if fence != "mermaid":
                yield number, line
        else:
            for span in INLINE_CODE.findall(line):
                yield number, span


def presets(source):
    with open(os.path.join(source, "CMakePresets.json")) as f:
        data = json.load(f)
    return {p["name"] for kind, entries in data.items()
            if kind.endswith("Presets") for p in entries}


def check_path(source, path):
    """What is wrong with a project path named in a document, or None."""
    path = path.rstrip(".,:;")
    parts = path.split("/")
    if parts[0] == "build":
        return None
    for i, part in enumerate(parts):
        if "*" in part or "..." in part or \
                re.sub(r"\..*", "", part) in PLACEHOLDERS:
            folder = os.path.join(source, *parts[:i])
            return None if os.path.isdir(folder) else \
                f"no folder {'/'.join(parts[:i])}/ for {path}"
    return None if os.path.exists(os.path.join(source, path)) else \
        f"no such file or folder: {path}"


def check_document(source, document, known_presets):
    problems, links = [], 0
    with open(document, encoding="utf-8") as f:
        lines = f.read().split("\n")
    name = os.path.relpath(document, source)
    here = os.path.dirname(document)
    fenced = False
    for number, line in enumerate(lines, 1):
        if is_fence(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        if line.count("`") % 2:
            # Its paths would go unseen: spans are read line by line.
            problems.append(f"{name}:{number}: a code span runs across lines")
        for target in LINK.findall(INLINE_CODE.sub("", line)):
            if re.match(r"[a-z]+:", target):
                continue
            links += 1
            file, _, fragment = target.partition("#")
            resolved = os.path.normpath(os.path.join(here, file)) if file \
                else document
            if not os.path.exists(resolved):
                problems.append(f"{name}:{number}: broken link {target}")
            elif fragment and resolved.endswith(".md") and \
                    fragment not in headings(resolved):
                problems.append(f"{name}:{number}: no heading #{fragment} "
                                f"in {os.path.relpath(resolved, source)}")
            elif not os.path.realpath(resolved).startswith(
                    os.path.realpath(source) + os.sep):
                problems.append(f"{name}:{number}: {target} leaves the project")
    for number, code in code_spans(lines):
        for path in PATH.findall(code):
            problem = check_path(source, path)
            if problem:
                problems.append(f"{name}:{number}: {problem}")
        for preset in PRESET.findall(code):
            if preset not in known_presets:
                problems.append(f"{name}:{number}: no preset {preset} in "
                                f"CMakePresets.json")
    return problems, links


def parsing_functions(source):
    """Each function of the CMake files that parses keywords: its number of
    positional parameters and its keywords, by name."""
    functions = {}
    for pattern in CMAKE_FILES:
        for path in sorted(glob.glob(os.path.join(source, pattern))):
            with open(path, encoding="utf-8") as f:
                for name, params, *lists in PARSING_FUNCTION.findall(f.read()):
                    keywords = {k for words in lists
                                for k in words.split(";") if k}
                    functions[name] = (len(params.split()), keywords)
    return functions


def section(lines, title):
    """The lines of the section under a heading, with their numbers."""
    inside = False
    for number, line in enumerate(lines, 1):
        if line.startswith("#") and not line.startswith("###"):
            inside = line.lstrip("#").strip() == title
        elif inside:
            yield number, line


def check_launch_keywords(source):
    """What is wrong with the keywords that the section on adding a test
    gives each function: one it does not have, or one left out."""
    document, title = ADDING_A_TEST
    functions = parsing_functions(source)
    with open(os.path.join(source, document), encoding="utf-8") as f:
        lines = list(section(f.read().split("\n"), title))
    problems, named = [], {}
    current = None
    for number, code in code_spans_of(lines):
        # Variables and strings are values, not keywords.
        words = re.split(r"[\s\[\]()|,]+",
                         re.sub(r"\$\{[^}]*\}|\"[^\"]*\"", " ", code))
        # A span that calls a function begins what is said of it; the
        # arguments it is called with are its keywords, but positional ones.
        for name, (positional, _) in functions.items():
            if f"{name}(" in code:
                current = name
                named.setdefault(name, set())
                words = words[words.index(name) + 1 + positional:]
                break
        for word in words:
            if not KEYWORD.match(word):
                continue
            if current is None:
                problems.append(f"{document}:{number}: {word} before any "
                                f"function of {title!r}")
            elif word not in functions[current][1]:
                problems.append(f"{document}:{number}: {current} has no "
                                f"keyword {word}")
            else:
                named[current].add(word)
    if not named:
        problems.append(f"{document}: {title!r} names no function of "
                        f"{', '.join(sorted(functions))}")
    for name, words in sorted(named.items()):
        for missing in sorted(functions[name][1] - words):
            problems.append(f"{document}: {title!r} does not name "
                            f"{name}'s keyword {missing}")
    return problems


def code_spans_of(numbered):
    """code_spans of a document's lines that keep their own numbers."""
    numbers = [number for number, _ in numbered]
    for index, code in code_spans([line for _, line in numbered]):
        yield numbers[index - 1], code


def main():
    if len(sys.argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    source = os.path.abspath(sys.argv[1])
    documents = [os.path.join(source, "README.md"),
                 os.path.join(source, "CONTRIBUTING.md")]
    documents += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    known_presets = presets(source)
    problems, links = [], 0
    for document in documents:
        if not os.path.exists(document):
            problems.append(f"missing document: "
                            f"{os.path.relpath(document, source)}")
            continue
        found, count = check_document(source, document, known_presets)
        problems += found
        links += count
    if links == 0:
        problems.append("the documents have no relative link at all")
    problems += check_launch_keywords(source)
    for problem in problems:
        print(problem)
    print(f"{len(documents)} documents, {links} relative links: "
          f"{'FAILED' if problems else 'passed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
