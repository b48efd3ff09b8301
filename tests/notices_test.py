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

Run by CTest after signing_test, on the packages it built:
PACKAGES names the folder with package-win32/ and package-win64/,
LICENSE_FILE the project's licence, OBJDUMP an objdump of the targets.
"""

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
