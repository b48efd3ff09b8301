#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The download's LICENSE.txt and THIRD-PARTY-NOTICES.txt, checked against
the link that made each ZIP's executable.

What the linker took is read from the map's list of the archive members it
included and the object files it loaded, and each member's own section
table (objdump): a member that holds pieces of a DLL's import table
(.idata$) is an import; any other brings code. The notices must name every
library and object file that brings code, none that does not, each with
the Debian package and version it comes from, and the licence texts of the
package's copyright file for it; the import libraries in their one line.

Which of a copyright file's texts a member needs is worked out here from
the member itself: the sources its debug information names, each under
the last stanza of its package's machine-readable copyright file whose
Files patterns match it (with the stand-alone licence paragraphs that
stanza names), or, for GCC's runtime libraries, which carry no debug
information and whose copyright file is free-form, by the library it is
built from, in that file's list of the runtime libraries under the GCC
Runtime Library Exception. A member that falls under no stanza fails.

Run by CTest after signing_test, on the packages it built:
PACKAGES names the folder with package-win32/ and package-win64/,
LICENSE_FILE the project's licence, OBJDUMP an objdump of the targets.
"""

import fnmatch
import functools
import glob
import os
import re
import subprocess
import unittest
import zipfile

PACKAGES = os.environ["PACKAGES"]
LICENSE_FILE = os.environ["LICENSE_FILE"]
OBJDUMP = os.environ["OBJDUMP"]
ARCHS = ("win32", "win64")
# Licence texts a library's notices must hold where it is linked in: in
# its package's copyright file, from the line that starts so to the end of
# its paragraph (the GCC Runtime Library Exception's grant, for GCC's).
REQUIRED = (
    (r"crt2\.o|libmingw32\.a|libmingwex\.a", "License: ZPL-2.1"),
    (r"libmingwex\.a", "License: Lucent"),
    (r"libpthread\.a", "License: expat"),
    (r"libgcc\.a|libstdc\+\+\.a",
     "You have permission to propagate a work of Target Code"),
)


# A machine-readable copyright file (DEP-5) begins so.
DEP5 = re.compile(r"Format: https?://www\.debian\.org/doc/"
                  r"packaging-manuals/copyright-format/1\.0/?\n")
# GCC's runtime libraries, by their files, named as the list of the runtime
# libraries under the exception in GCC's copyright file names them (the
# start files are built from gcc/crtstuff.c, listed under libgcc).
GCC_LIBRARIES = {
    "crtbegin.o": "libgcc", "crtend.o": "libgcc", "crtfastmath.o": "libgcc",
    "libgcc.a": "libgcc", "libgcc_eh.a": "libgcc", "libssp.a": "libssp",
    "libssp_nonshared.a": "libssp", "libstdc++.a": "libstdc++-v3",
    "libsupc++.a": "libstdc++-v3", "libatomic.a": "libatomic",
    "libgomp.a": "libgomp",
}
# Where a Windows reader finds the GNU GPL that GCC's texts refer to.
GPL3_URL = "https://www.gnu.org/licenses/gpl-3.0"


def included(map_path):
    """The archives' members the link included, by archive, and the object
    files it loaded from outside the build."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    listed = text.split("\nAllocating common symbols")[0].split(
        "\nDiscarded input sections")[0]
    members = {}
    for archive, member in re.findall(r"^(/\S+\.a)\((.*)\)$", listed, re.M):
        members.setdefault(os.path.normpath(archive), set()).add(member)
    objects = {os.path.normpath(path) for path in
               re.findall(r"^LOAD (/\S+\.o)$", text, re.M)}
    return members, objects


def section_tables(path):
    """Each member's section names, by member name (one entry for an
    object file)."""
    dump = subprocess.run([OBJDUMP, "-h", path], capture_output=True,
                          text=True, check=True).stdout
    tables = {}
    for block in re.split(r"\n(?=\S+:\s+file format )", dump):
        head = re.match(r"(\S+):\s+file format ", block)
        if head:
            tables[head.group(1)] = set(
                re.findall(r"^\s+\d+ (\S+)", block, re.M))
    return tables


@functools.lru_cache(maxsize=None)
def linked(map_path):
    """The files that brought code, and the import libraries."""
    members, objects = included(map_path)
    code, imports = set(objects), set()
    for archive, names in members.items():
        tables = section_tables(archive)
        kinds = {any(s.startswith(".idata$") for s in tables[n])
                 for n in names}
        (code if False in kinds else imports).add(archive)
    return frozenset(code), frozenset(imports)


@functools.lru_cache(maxsize=None)
def packages(paths):
    """Each path's package and its version, by the path or its real one."""
    asked = sorted(set(paths) | {os.path.realpath(p) for p in paths})
    out = subprocess.run(["dpkg", "-S", *asked], capture_output=True,
                         text=True).stdout
    owner = {}
    for line in out.splitlines():
        package, _, path = line.partition(": ")
        owner[path] = package.split(",")[0].split(":")[0]
    for path in paths:
        owner.setdefault(path, owner.get(os.path.realpath(path)))
    versions = {}
    for package in set(owner.values()) - {None}:
        versions[package] = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", package],
            capture_output=True, text=True, check=True).stdout
    return {path: (owner[path], versions.get(owner[path])) for path in paths}


def code_members(map_path):
    """Each file that brought code, with its members that hold more than a
    piece of a DLL's import table (None for an object file)."""
    members, objects = included(map_path)
    found = {path: {None} for path in objects}
    for archive, names in members.items():
        tables = section_tables(archive)
        code = {n for n in names
                if not any(s.startswith(".idata$") for s in tables[n])}
        if code:
            found[archive] = code
    return found


def compiled_sources(path):
    """The sources of the package's own tree that each member of an archive
    (or the object file, under None) was compiled from, the headers it
    included among them, as its debug information's line tables name them:
    relative to the folder it was compiled in, the sources' top. What it
    included from elsewhere (the installed headers) is another package's."""
    dump = subprocess.run([OBJDUMP, "--dwarf=rawline", path],
                          capture_output=True, text=True).stdout
    sources = {}
    for block in re.split(r"\n(?=\S+:\s+file format )", dump):
        head = re.match(r"(\S+):\s+file format ", block)
        if not head:
            continue
        found = set()
        for table in re.split(r"\n(?= The Directory Table)", block)[1:]:
            dirs_part, _, files_part = table.partition("The File Name Table")
            dirs = dict(re.findall(
                r"^\s+(\d+)\s+(?:\([^)]*\):\s*)?(\S+)$", dirs_part, re.M))
            top = dirs.get("0", ".")
            for d, name in re.findall(
                    r"^\s+\d+\s+(\d+)\s+(?:\d+\s+\d+\s+)?"
                    r"(?:\([^)]*\):\s*)?(\S+)$", files_part.split(
                        "Line Number Statements")[0], re.M):
                if name.startswith("<"):
                    continue  # the compiler's own, <built-in>
                where = os.path.join(dirs.get(d, top), name)
                if not os.path.isabs(where):
                    where = os.path.join(top, where)
                relative = os.path.relpath(os.path.normpath(where), top)
                if not relative.startswith(".."):
                    found.add(relative)
        sources[None if head.group(1) == path else head.group(1)] = found
    return sources


def dep5(text):
    """A machine-readable copyright file's Files stanzas, in order, as
    (patterns, stanza), and its stand-alone licence paragraphs by name."""
    stanzas, licences = [], {}
    for p in re.split(r"\n[ \t]*\n", text.strip("\n")):
        files = re.search(r"^Files:(.*(?:\n[ \t].*)*)", p, re.M)
        if files:
            stanzas.append((files.group(1).split(), p.strip("\n")))
        elif re.match(r"License:", p) and "\nCopyright:" not in p:
            licences[re.match(r"License:\s*(.*)", p).group(1).strip()] = \
                p.strip("\n")
    return stanzas, licences


def stanza_texts(text, source):
    """The texts of a DEP-5 copyright file that a source falls under: the
    last stanza whose Files patterns match it, with the stand-alone
    paragraph of each licence it names without giving its text; None when
    no stanza covers it."""
    stanzas, licences = dep5(text)
    matching = [stanza for patterns, stanza in stanzas
                if any(fnmatch.fnmatchcase(source, pattern)
                       for pattern in patterns)]
    if not matching:
        return None
    stanza = matching[-1]
    texts = [stanza]
    licence = re.search(r"^License:[ \t]*(.*)((?:\n[ \t].*)*)", stanza, re.M)
    if not licence.group(2).strip():
        for name in re.split(r"\s+(?:and|or)\s+|,\s*", licence.group(1)):
            texts.append(licences.get(name.strip(), f"License: {name}"))
    return texts


def gcc_texts(text, library):
    """What GCC's free-form copyright file gives a runtime library under
    the GCC Runtime Library Exception: GCC's notice and licence, the list
    that names the library, and the exception, each a run of paragraphs;
    None when the list does not name it. The file's pointers to Debian's
    common-licenses folder are left out: they lead nowhere on Windows."""
    found = [p.strip("\n") for p in re.split(r"\n[ \t]*\n", text)
             if p.strip()]
    notice = next(i for i, p in enumerate(found)
                  if p.startswith("GCC is Copyright"))
    listed = next((i for i, p in enumerate(found)
                   if re.search(rf"^ - {re.escape(library)}\b", p, re.M)),
                  None)
    if listed is None or listed < notice:
        return None
    start = found.index("GCC RUNTIME LIBRARY EXCEPTION")
    end = next(i for i in range(start, len(found))
               if found[i].rstrip().endswith("requirements of the license "
                                             "of GCC."))
    return [p for p in found[notice:listed + 1] + found[start:end + 1]
            if "/usr/share/common-licenses/" not in p]


def part_of(notices, library):
    """The part of the notices that says it is for the library (its
    "Linked in:" line names it), where that library's texts must be."""
    for part in re.split(r"\n\n\n(?=.+\n-+\n)", notices):
        linked_in = re.search(r"^Linked in: (.*?)\. From ", part, re.M | re.S)
        if linked_in and library in re.split(r",\s*", linked_in.group(1)):
            return part
    return ""


def paragraph(copyright_text, first_line):
    for p in re.split(r"\n[ \t]*\n", copyright_text):
        found = re.search(rf"^{re.escape(first_line)}.*", p, re.M | re.S)
        if found:
            return found.group(0)
    return None


def zip_files(archive):
    with zipfile.ZipFile(archive) as z:
        return {name.split("/", 1)[1]: z.read(name) for name in z.namelist()}


class Notices(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.isdir(PACKAGES),
                        f"no {PACKAGES}: signing_test builds the packages")

    def zips(self, arch):
        """The unsigned ZIP and the signed one."""
        found = [glob.glob(os.path.join(PACKAGES, f"package-{arch}",
                                        f"MinhaTela-*-{arch}{kind}.zip"))
                 for kind in ("", "-signed")]
        self.assertEqual([len(f) for f in found], [1, 1], found)
        return found[0][0], found[1][0]

    def notices(self, arch):
        raw = zip_files(self.zips(arch)[0])["THIRD-PARTY-NOTICES.txt"]
        return raw.decode("utf-8").replace("\r\n", "\n")

    def test_the_notices_name_what_the_link_took_code_from(self):
        for arch in ARCHS:
            with self.subTest(arch):
                code, imports = linked(os.path.join(
                    PACKAGES, f"package-{arch}", "MinhaTela.map"))
                text = self.notices(arch)
                named = dict(re.findall(r"^  (\S+\.[ao]) +(\S+ \S+)$", text,
                                        re.M))
                libraries = {os.path.basename(p) for p in code}
                self.assertEqual(
                    sorted(libraries - named.keys()), [],
                    "the executable takes code from these, which the notices "
                    "do not name")
                self.assertEqual(
                    sorted(named.keys() - libraries), [],
                    "the notices name these, which are no longer linked in")
                origin = packages(tuple(sorted(code)))
                for path in code:
                    self.assertEqual(named[os.path.basename(path)],
                                     " ".join(origin[path]), path)
                line = re.search(r"^The import libraries (.*?)\s+are of\s+"
                                 r"Windows' own DLLs", text, re.M | re.S)
                self.assertTrue(line, "no line on the import libraries")
                self.assertEqual(
                    sorted(re.split(r",\s*", line.group(1))),
                    sorted(os.path.basename(p) for p in imports))

    def test_each_library_has_its_packages_licence_texts(self):
        for arch in ARCHS:
            code, _ = linked(os.path.join(PACKAGES, f"package-{arch}",
                                          "MinhaTela.map"))
            origin = packages(tuple(sorted(code)))
            text = self.notices(arch)
            for path in sorted(code):
                for library, first_line in REQUIRED:
                    if not re.fullmatch(library, os.path.basename(path)):
                        continue
                    with self.subTest(arch=arch, library=path,
                                      text=first_line):
                        with open(f"/usr/share/doc/{origin[path][0]}/"
                                  "copyright", encoding="utf-8") as f:
                            wanted = paragraph(f.read(), first_line)
                        self.assertIsNotNone(wanted)
                        self.assertTrue(wanted in text,
                                        f"the notices lack its {first_line!r}")

    def test_the_notices_hold_every_text_the_linked_sources_fall_under(self):
        for arch in ARCHS:
            linked_code = code_members(os.path.join(
                PACKAGES, f"package-{arch}", "MinhaTela.map"))
            origin = packages(tuple(sorted(linked_code)))
            text = self.notices(arch)
            for path, members in sorted(linked_code.items()):
                with open(f"/usr/share/doc/{origin[path][0]}/copyright",
                          encoding="utf-8") as f:
                    copyright_text = f.read()
                library = os.path.basename(path)
                if DEP5.match(copyright_text):
                    sources = compiled_sources(path)
                    wanted = {(m, s): stanza_texts(copyright_text, s)
                              for m in members for s in sources.get(m, ())}
                    # A member its debug information does not place.
                    wanted.update({(m, None): None for m in members
                                   if not sources.get(m)})
                else:
                    wanted = {(None, GCC_LIBRARIES.get(library)): gcc_texts(
                        copyright_text, GCC_LIBRARIES.get(library, library))}
                part = part_of(text, library)
                for (member, source), texts in sorted(
                        wanted.items(), key=lambda w: str(w[0])):
                    with self.subTest(arch=arch, library=library,
                                      member=member, source=source):
                        self.assertIsNotNone(
                            texts, "it falls under no stanza of "
                            f"{origin[path][0]}'s copyright file")
                        self.assertTrue(part, "no part of the notices is for it")
                        for wanted_text in texts:
                            self.assertIn(wanted_text, part,
                                          "its part of the notices lacks this")

    def test_every_pointer_leads_where_a_windows_reader_can_follow(self):
        for arch in ARCHS:
            with self.subTest(arch):
                text = self.notices(arch)
                self.assertEqual(
                    re.findall(r"^.*/usr/share/.*$", text, re.M), [],
                    "paths of a Debian system, which a Windows reader has not")
                if re.search(r"^  libgcc\.a ", text, re.M):
                    self.assertIn(GPL3_URL, text)

    def test_both_zips_carry_the_licence_and_the_same_notices(self):
        with open(LICENSE_FILE, "rb") as f:
            licence = f.read().replace(b"\n", b"\r\n")
        for arch in ARCHS:
            unsigned, signed = (zip_files(z) for z in self.zips(arch))
            for files in (unsigned, signed):
                with self.subTest(arch=arch, zip=files is signed):
                    self.assertEqual(sorted(files), [
                        "LICENSE.txt", "MinhaTela.exe", "README.txt",
                        "THIRD-PARTY-NOTICES.txt"])
                    self.assertEqual(files["LICENSE.txt"], licence)
                    notices = files["THIRD-PARTY-NOTICES.txt"]
                    self.assertEqual(notices, unsigned["THIRD-PARTY-NOTICES.txt"])
                    self.assertNotIn(b"\n", notices.replace(b"\r\n", b""),
                                     "a line that does not end in CR LF")


if __name__ == "__main__":
    unittest.main(verbosity=2)
