#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""Writes the download's THIRD-PARTY-NOTICES.txt for one executable.

usage: third-party-notices.py MAP TITLE OUTPUT

MAP is the linker's map of the link (-Wl,-Map). Each static library or
object whose sections went into the executable is named with its Debian
package and version, followed by what that package's copyright file says
of the sources it is built from. The text has Windows line ends and no
path or time. Exits with 1 on a library that no part below covers.
"""

import collections
import os
import re
import subprocess
import sys
import textwrap

# (name, package, library, how its text is taken): a DEP-5 file's stanzas
# by their Files patterns (wanted, not excluded), with the licences they
# name; GCC's free-form file by the paragraphs that begin and end a span.
PARTS = (
    ("winpthreads", r"mingw-w64-.*-dev", r"lib(win)?pthread\.a",
     ("dep5", r"mingw-w64-libraries/winpthreads/", r"/tests_pthread/")),
    ("MinGW-w64's profiling", r"mingw-w64-.*-dev", r"libgmon\.a|gcrt.*\.o",
     ("dep5", r"\*$|mingw-w64-crt/profile/", None)),
    ("the MinGW-w64 runtime", r"mingw-w64-.*-dev", r".*",
     ("dep5", r"\*$|mingw-w64-crt/", r"/testcases/|/profile/")),
    # Those that the GCC Runtime Library Exception covers, as the file
    # lists them (not libquadmath, say).
    ("GCC's runtime libraries", r"g(cc|\+\+)-mingw-w64-.*",
     r"crt(begin|end|fastmath)\.o|lib(gcc|gcc_eh|gcov|atomic|gomp|ssp"
     r"|ssp_nonshared|stdc\+\+|stdc\+\+fs|supc\+\+)\.a",
     # Its notice, to the list of those it covers; its exception.
     ("text", (r"^GCC is Copyright", r"^ - "),
      (r"^GCC RUNTIME LIBRARY EXCEPTION$",
       r"requirements of the license of GCC\.$"))),
)
GPL3 = "https://www.gnu.org/licenses/gpl-3.0.html"
# A pointer into Debian's common-licenses leads nowhere on Windows: GPL3
# names the licence instead.
DEBIAN_ONLY = "/usr/share/common-licenses/"


def fail(message):
    print(f"third-party-notices.py: {message}", file=sys.stderr)
    sys.exit(1)


def linked_files(map_path):
    """The libraries and objects, not of this build, that put code into the
    image, and the import libraries that put only imports."""
    try:
        with open(map_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError as e:
        fail(f"cannot read the linker map {map_path}: {e.strerror}")
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        # The script's LOAD lines are never translated; the headings are.
        if any(line.startswith("LOAD /") for line in lines):
            fail(f"{map_path} is a GNU ld map with its headings in another "
                 "language than English: link it with LC_ALL=C")
        fail(f"{map_path} is not a GNU ld map: it has no \"Linker script "
             "and memory map\" heading")
    section = None
    kinds = collections.defaultdict(set)  # by library (or object) and member
    for line in lines[start + 1:]:
        entry = re.match(r" (\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+) (\S.*)$",
                         line)
        if not entry:
            name = re.match(r" (\S+)$", line)
            if name:
                section = name.group(1)
            continue
        section = entry.group(1) or section
        size, source = int(entry.group(2), 16), entry.group(3)
        if not source.startswith("/"):
            continue  # this build's own objects
        member = re.match(r"(.*\.a)\((.*)\)$", source)
        path, name = member.groups() if member else (source, None)
        if section.startswith(".idata$"):
            kinds[os.path.normpath(path), name].add("import")
        elif size and not section.startswith(".debug"):
            kinds[os.path.normpath(path), name].add("code")
    code = sorted({path for (path, _), k in kinds.items() if k == {"code"}})
    imports = sorted({path for (path, _), k in kinds.items() if "import" in k}
                     - set(code))
    return code, imports


def packages(paths):
    """Each path's Debian package and version (maybe owned by its real
    path, through a link to a folder)."""
    asked = sorted(set(paths) | {os.path.realpath(p) for p in paths})
    listed = subprocess.run(["dpkg", "-S", *asked], capture_output=True,
                            text=True).stdout
    owner = {}
    for line in listed.splitlines():
        package, _, path = line.partition(": ")
        owner[path] = package.split(",")[0].split(":")[0]
    found = {}
    for path in paths:
        package = owner.get(path) or owner.get(os.path.realpath(path))
        if not package:
            fail(f"{path} is linked in but belongs to no Debian package: "
                 "no copyright file says what its notices are")
        found[path] = package
    names = sorted(set(found.values()))
    versions = dict(line.split(" ", 1) for line in subprocess.run(
        ["dpkg-query", "-W", "-f=${Package} ${Version}\n", *names],
        capture_output=True, text=True, check=True).stdout.splitlines())
    return {path: (package, versions[package])
            for path, package in found.items()}


def paragraphs(text):
    return [p for p in re.split(r"\n[ \t]*\n", text) if p.strip()]


def field(paragraph, name):
    """A DEP-5 field: its first line's value and its continuation lines."""
    match = re.search(rf"^{name}:[ \t]*(.*)((?:\n[ \t].*)*)", paragraph,
                      re.M | re.I)
    if not match:
        return None, ""
    return match.group(1).strip(), match.group(2)


def from_dep5(text, wanted, unwanted):
    """The stanzas whose Files patterns are wanted, and the stand-alone
    licence paragraphs they name but do not hold."""
    chosen, licences, named = [], {}, []
    for paragraph in paragraphs(text):
        first, more = field(paragraph, "Files")
        short, body = field(paragraph, "License")
        if first is None:
            if short and "Copyright" not in paragraph:
                licences[short] = paragraph
            continue
        patterns = (first + more).split()
        if any(re.match(wanted, p) and not
               (unwanted and re.search(unwanted, p)) for p in patterns):
            chosen.append(paragraph)
            if not body.strip():
                named += re.split(r"\s+(?:and|or)\s+|,\s*", short)
    for name in dict.fromkeys(named):
        if name not in licences:
            fail(f"the copyright file names the licence {name} "
                 "but holds no text of it")
        chosen.append(licences[name])
    return chosen


def from_text(text, spans):
    """Each span's paragraphs, from one matching its first pattern to the
    next matching its last."""
    found = paragraphs(text)
    chosen = []
    for first, last in spans:
        starts = [i for i, p in enumerate(found) if re.search(first, p, re.M)]
        if not starts:
            fail(f"no paragraph matching {first!r} in GCC's copyright file")
        i = j = starts[0]
        while not re.search(last, found[j], re.M):
            j += 1
            if j == len(found):
                fail(f"no paragraph matching {last!r} in GCC's copyright "
                     "file after its notice")
        chosen.append("\n\n".join(p for p in found[i:j + 1]
                                 if DEBIAN_ONLY not in p))
    return chosen


def main():
    if len(sys.argv) != 4:
        fail("usage: third-party-notices.py MAP TITLE OUTPUT")
    map_path, title, output = sys.argv[1:]
    code, imports = linked_files(map_path)
    origin = packages(code + imports)
    for path in imports:
        if not re.fullmatch(r"mingw-w64-.*-dev", origin[path][0]):
            fail(f"the executable imports through {path} from a DLL that "
                 "is not Windows' own, which the download does not carry")
    groups = {part[0]: (part[3], []) for part in PARTS}
    for path in code:
        package, version = origin[path]
        library = os.path.basename(path)
        for name, package_rule, library_rule, how in PARTS:
            if re.fullmatch(package_rule, package) and \
                    re.fullmatch(library_rule, library):
                groups[name][1].append((library, package, version))
                break
        else:
            fail(f"{library} (from {package}) is linked in, and no part of "
                 f"{os.path.basename(__file__)} says which notices of its "
                 "package's copyright file cover it")
    groups = {name: (how, sorted(libraries))
              for name, (how, libraries) in groups.items() if libraries}

    out = [title, "=" * len(title), "", """\
MinhaTela.exe is linked statically: beside the program's own code, which
is under the licence in LICENSE.txt, it holds code of the static libraries
below, as the linker took it from them for this executable. Each is named
with the Debian package it comes from, and its part below gives the
copyright notices and licence texts that the package's copyright file
gives for the sources that library is built from.
"""]
    for name, (how, libraries) in groups.items():
        for library, package, version in libraries:
            out.append(f"  {library:<16} {package} {version}")
    names = ", ".join(sorted(os.path.basename(p) for p in imports))
    out += [""] + textwrap.wrap(
        f"The import libraries {names} are of Windows' own DLLs: they carry "
        "no code into the executable, only the names of the functions it "
        "calls in them.", 74)

    for name, (how, libraries) in groups.items():
        package = libraries[0][1]
        with open(f"/usr/share/doc/{package}/copyright",
                  encoding="utf-8") as f:
            text = f.read()
        heading = name[0].upper() + name[1:]
        out += ["", "", heading, "-" * len(heading), ""] + textwrap.wrap(
            "Linked in: " + ", ".join(l[0] for l in libraries) +
            f". From the copyright file of {package}:", 74) + [""]
        if how[0] == "dep5":
            parts = from_dep5(text, how[1], how[2])
        else:
            parts = from_text(text, how[1:])
            parts.append("The complete text of the GNU General Public "
                         f"License, version 3, is at\n{GPL3}")
        out.append("\n\n".join(p.strip("\n") for p in parts))
    text = "\n".join(out).rstrip("\n") + "\n"
    with open(output, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
