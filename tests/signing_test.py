#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The signed download, as a maintainer makes it and a user checks it.

In a copy of the sources, scripts/package.sh builds the unsigned ZIPs, then
signs them with a throwaway certificate made here (a root and a code-signing
certificate it issues, in a PKCS#12 file, and a time-stamp authority served
on the loopback address), and is run with what a maintainer gets wrong. The
signed executables are checked with osslsigncode against that root alone,
and left, each beside the 64-bit end-to-end test, for the tests that run
them under Wine (signed_end_to_end_test.ARCH).

Run by CTest; MINHATELA_SOURCE_DIR names the sources, SIGNING_WORK the
folder to work in, SIGNED_PROGRAMS the folder for the signed programs and
END_TO_END_TEST the end-to-end test program.
"""

import glob
import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import unittest
import zipfile

SOURCE = os.environ["MINHATELA_SOURCE_DIR"]
WORK = os.environ["SIGNING_WORK"]
PROGRAMS = os.environ["SIGNED_PROGRAMS"]
END_TO_END_TEST = os.environ["END_TO_END_TEST"]
TREE = os.path.join(WORK, "MinhaTela")
KEYS = os.path.join(WORK, "keys")
ARCHS = ("win32", "win64")
# The tool itself, not the command that records the packaging step's use.
OPENSSL = shutil.which("openssl")
SIGNER = "/CN=Minha Tela test signer/O=A throwaway certificate"
# The commit the copied sources say they are (cmake/source-commit.cmake).
COMMIT = "0123456789abcdef0123456789abcdef01234567"
# What a shell would take apart, to see that it never is.
PASSWORD = "not 'a' \"real\" $password;"


def run(command, cwd=None, **kwargs):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          **kwargs)


def openssl(*args):
    subprocess.run([OPENSSL, *args], cwd=KEYS, check=True,
                   capture_output=True)


def copy_sources():
    """The sources as the download is built from them, marked as those of
    a commit of the test's own."""
    subprocess.run([os.path.join(SOURCE, "scripts", "copy-sources.sh"), TREE],
                   check=True)
    with open(os.path.join(TREE, "COMMIT"), "w") as f:
        f.write(COMMIT + "\n")


def make_keys():
    """A root, the signer's and the time-stamp authority's certificates it
    issues, and the PKCS#12 files a maintainer might hand in."""
    os.makedirs(KEYS)
    extensions = os.path.join(KEYS, "extensions.cnf")
    with open(extensions, "w") as f:
        f.write("[signer]\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n"
                "[tsa]\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "2",
            "-subj", "/CN=Minha Tela test root", "-keyout", "root.key",
            "-out", "root.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    for serial, name, subject in ((2, "signer", SIGNER),
                                  (3, "tsa", "/CN=Minha Tela test TSA")):
        openssl("req", "-newkey", "rsa:2048", "-noenc", "-subj", subject,
                "-keyout", f"{name}.key", "-out", f"{name}.csr")
        openssl("x509", "-req", "-in", f"{name}.csr", "-days", "2",
                "-CA", "root.pem", "-CAkey", "root.key", "-set_serial",
                str(serial), "-extfile", extensions, "-extensions", name,
                "-out", f"{name}.pem")
    password = "pass:" + PASSWORD
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem",
            "-certfile", "root.pem", "-out", "signer.p12",
            "-passout", password)
    openssl("pkcs12", "-export", "-nokeys", "-in", "signer.pem",
            "-out", "no-key.p12", "-passout", password)
    with open(os.path.join(KEYS, "tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa = here\n[here]\nserial = tsa.serial\n"
                "signer_cert = tsa.pem\ncerts = root.pem\n"
                "signer_key = tsa.key\nsigner_digest = sha256\n"
                "default_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                "ess_cert_id_alg = sha256\n")
    with open(os.path.join(KEYS, "tsa.serial"), "w") as f:
        f.write("01\n")


class TimeStampAuthority(http.server.BaseHTTPRequestHandler):
    """RFC 3161 over HTTP, answered by OpenSSL's own authority."""
    lock = threading.Lock()

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with self.lock:
            with open(os.path.join(KEYS, "query.tsq"), "wb") as f:
                f.write(query)
            reply = subprocess.run(
                [OPENSSL, "ts", "-reply", "-config", "tsa.cnf",
                 "-queryfile", "query.tsq"], cwd=KEYS, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


def refused_url():
    """A loopback address where nothing listens."""
    server = http.server.HTTPServer(("127.0.0.1", 0),
                                    http.server.BaseHTTPRequestHandler)
    port = server.server_address[1]
    server.server_close()
    return f"http://127.0.0.1:{port}/"


def record_command_lines():
    """Puts before the signing tools, on the PATH the packaging step gets,
    commands that write down each of its command lines (which any user of
    the machine sees) and run the tool; returns the file they write."""
    tools = os.path.join(WORK, "tools")
    os.makedirs(tools)
    lines = os.path.join(WORK, "command-lines")
    for tool in ("openssl", "osslsigncode"):
        with open(os.path.join(tools, tool), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{lines}"\n'
                    f'exec "{shutil.which(tool)}" "$@"\n')
        os.chmod(os.path.join(tools, tool), 0o755)
    os.environ["PATH"] = tools + os.pathsep + os.environ["PATH"]
    return lines


def package(*args, password=PASSWORD, tools=None):
    """scripts/package.sh run with ARGS, the password in SIGN_PASSWORD, and
    the commands in the folder `tools` before the others."""
    environment = dict(os.environ)
    environment.pop("SIGN_PASSWORD", None)
    if password is not None:
        environment["SIGN_PASSWORD"] = password
    if tools:
        environment["PATH"] = tools + os.pathsep + environment["PATH"]
    return run(["scripts/package.sh", *args], TREE, env=environment)


def zips():
    """The sum of every ZIP in the package folders, by name."""
    found = {}
    for arch in ARCHS:
        for path in glob.glob(os.path.join(TREE, "build", f"package-{arch}",
                                           "*.zip")):
            with open(path, "rb") as f:
                found[os.path.basename(path)] = \
                    hashlib.sha256(f.read()).hexdigest()
    return found


def package_folder(arch):
    return os.path.join(TREE, "build", f"package-{arch}")


def sums_file(arch):
    with open(os.path.join(package_folder(arch), "SHA256SUMS")) as f:
        return f.read()


def check_sums(arch):
    """What sha256sum -c makes of the SHA256SUMS beside the ZIPs, there."""
    return run(["sha256sum", "--strict", "-c", "SHA256SUMS"],
               package_folder(arch))


def member(path, name):
    """A file of a ZIP, and the name of the folder it is in."""
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        folder = names[0].split("/")[0]
        return archive.read(f"{folder}/{name}"), folder, names


def name_parts(name):
    """A distinguished name's parts, most significant first, from either
    form that osslsigncode prints: OpenSSL's one-line "/CN=a/O=b" (Debian
    12's and 13's) or RFC 2253's "O=b,CN=a", least significant first
    (Debian unstable's)."""
    if name.startswith("/"):
        return name[1:].split("/")
    return name.split(",")[::-1]


def verify(path):
    return run(["osslsigncode", "verify", "-CAfile",
                os.path.join(KEYS, "root.pem"), "-TSA-CAfile",
                os.path.join(KEYS, "root.pem"), "-in", path])


def layout(image):
    """Where an image's first section's bytes start, and where its
    certificate table (the signature) is and how long it is."""
    optional = struct.unpack_from("<I", image, 0x3C)[0] + 24
    magic, = struct.unpack_from("<H", image, optional)
    optional_size, = struct.unpack_from("<H", image, optional - 4)
    first_section, = struct.unpack_from("<I", image,
                                        optional + optional_size + 20)
    directories = optional + (96 if magic == 0x10B else 112)
    table, size = struct.unpack_from("<II", image, directories + 4 * 8)
    return first_section, table, size


class SignedDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        shutil.rmtree(PROGRAMS, ignore_errors=True)
        copy_sources()
        make_keys()
        cls.authority = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                        TimeStampAuthority)
        threading.Thread(target=cls.authority.serve_forever,
                         daemon=True).start()
        cls.key = os.path.join(KEYS, "signer.p12")

        cls.plain = package(password=None)
        assert cls.plain.returncode == 0, cls.plain.stdout + cls.plain.stderr
        cls.unsigned_zips = zips()
        cls.unsigned_sums = {arch: sums_file(arch) for arch in ARCHS}
        cls.unsigned_checked = {arch: check_sums(arch) for arch in ARCHS}
        cls.unsigned = {}
        for arch in ARCHS:
            path, = glob.glob(os.path.join(TREE, "build", f"package-{arch}",
                                           f"*-{arch}.zip"))
            cls.unsigned[arch] = member(path, "MinhaTela.exe")[0]

        lines = record_command_lines()
        url = "http://127.0.0.1:%d/" % cls.authority.server_address[1]
        cls.signing = package("--sign", cls.key, "--timestamp", url)
        with open(lines) as f:
            cls.command_lines = f.read().splitlines()
        assert cls.signing.returncode == 0, \
            cls.signing.stdout + cls.signing.stderr
        cls.signed_checked = {arch: check_sums(arch) for arch in ARCHS}
        cls.signed_zips = {}
        for arch in ARCHS:
            path, = glob.glob(os.path.join(TREE, "build", f"package-{arch}",
                                           f"*-{arch}-signed.zip"))
            kept = os.path.join(WORK, os.path.basename(path))
            shutil.copy(path, kept)
            cls.signed_zips[arch] = kept
            program, _, _ = member(kept, "MinhaTela.exe")
            os.makedirs(os.path.join(PROGRAMS, arch))
            with open(os.path.join(PROGRAMS, arch, "MinhaTela.exe"), "wb") as f:
                f.write(program)
            shutil.copy(END_TO_END_TEST, os.path.join(PROGRAMS, arch))

    @classmethod
    def tearDownClass(cls):
        cls.authority.shutdown()
        cls.authority.server_close()

    def signed_program(self, arch):
        """A fresh copy of the signed executable of the ZIP for `arch`."""
        path = os.path.join(WORK, f"{arch}-MinhaTela.exe")
        with open(path, "wb") as f:
            f.write(member(self.signed_zips[arch], "MinhaTela.exe")[0])
        return path

    def test_the_unsigned_zips_are_the_same_with_signing(self):
        for name, digest in self.unsigned_zips.items():
            self.assertEqual(zips().get(name), digest, name)

    def test_the_sums_beside_the_zips_are_what_sha256sum_checks(self):
        """Each package folder's SHA256SUMS holds the sum of each of its
        ZIPs by its name, as sha256sum -c reads it: the unsigned one's
        alone until the ZIPs are signed, then the signed one's too."""
        for arch in ARCHS:
            with self.subTest(arch):
                unsigned = f"MinhaTela-1.0.0-0123456-{arch}.zip"
                signed = f"MinhaTela-1.0.0-0123456-{arch}-signed.zip"
                self.assertEqual(self.unsigned_sums[arch],
                                 f"{self.unsigned_zips[unsigned]}  "
                                 f"{unsigned}\n")
                for checked, names in (
                        (self.unsigned_checked[arch], [unsigned]),
                        (self.signed_checked[arch], [signed, unsigned])):
                    self.assertEqual(checked.returncode, 0,
                                     checked.stdout + checked.stderr)
                    self.assertEqual(sorted(checked.stdout.splitlines()),
                                     [f"{name}: OK" for name in names])

    def test_a_signed_zip_names_itself_and_says_how_to_check_it(self):
        for arch in ARCHS:
            with self.subTest(arch):
                readme, folder, names = member(self.signed_zips[arch],
                                               "README.txt")
                zip_name = os.path.basename(self.signed_zips[arch])
                self.assertEqual(zip_name,
                                 f"MinhaTela-1.0.0-0123456-{arch}-signed.zip")
                self.assertEqual(folder + ".zip", zip_name)
                self.assertEqual(sorted(names),
                                 [f"{folder}/LICENSE.txt",
                                  f"{folder}/MinhaTela.exe",
                                  f"{folder}/README.txt",
                                  f"{folder}/THIRD-PARTY-NOTICES.txt"])
                text = readme.decode("ascii")
                self.assertIn(f"certutil -hashfile {zip_name} SHA256", text)
                self.assertIn(f"(Get-FileHash {zip_name} -Algorithm SHA256)",
                              text)
                self.assertIn(f"  {folder}\\{folder}\\MinhaTela.exe", text)
                self.assertIn("MinhaTela.exe is signed", text)
                self.assertIn('"Digital Signatures" tab', text)
                self.assertIn("Get-AuthenticodeSignature .\\MinhaTela.exe",
                              text)
                self.assertIn("osslsigncode remove-signature", text)
                self.assertNotIn("not signed", text)
        self.assertIn(f"signed as {SIGNER}, with a time stamp from",
                      self.signing.stdout)

    def test_the_signed_programs_verify_as_sha256_by_the_signer(self):
        for arch in ARCHS:
            with self.subTest(arch):
                checked = verify(self.signed_program(arch))
                self.assertEqual(checked.returncode, 0, checked.stdout)
                digests = re.findall(r"Message digest algorithm\s*:\s*(\S+)",
                                     checked.stdout)
                self.assertGreaterEqual(len(digests), 2, checked.stdout)
                self.assertEqual(set(digests), {"SHA256"}, checked.stdout)
                signer = re.search(r"Signer's certificate:\s*(?:-+\s*)?"
                                   r"Signer #0:\s*Subject: (.*)",
                                   checked.stdout)
                self.assertTrue(signer, checked.stdout)
                self.assertEqual(name_parts(signer.group(1)),
                                 name_parts(SIGNER), checked.stdout)
                self.assertIn("Timestamp Server Signature verification: ok",
                              checked.stdout)

    def test_a_changed_byte_fails_verification(self):
        for arch in ARCHS:
            path = self.signed_program(arch)
            with open(path, "rb") as f:
                image = bytearray(f.read())
            first_section, table, size = layout(image)
            for where, offset in (("the DOS stub", 0x50),
                                  ("the first section", first_section),
                                  ("the image's last byte", table - 1),
                                  ("the signature", table + size // 2)):
                with self.subTest(arch=arch, where=where):
                    changed = bytearray(image)
                    changed[offset] ^= 0xFF
                    changed_path = path + ".changed"
                    with open(changed_path, "wb") as f:
                        f.write(changed)
                    self.assertNotEqual(verify(changed_path).returncode, 0)

    def test_removing_the_signature_gives_the_reproducible_bytes(self):
        for arch in ARCHS:
            with self.subTest(arch):
                unsigned = os.path.join(WORK, f"{arch}-unsigned.exe")
                removed = run(["osslsigncode", "remove-signature", "-in",
                               self.signed_program(arch), "-out", unsigned])
                self.assertEqual(removed.returncode, 0, removed.stdout)
                with open(unsigned, "rb") as f:
                    self.assertTrue(f.read() == self.unsigned[arch],
                                    "not the unsigned executable's bytes")

    def test_the_password_is_on_no_command_line_and_in_no_output(self):
        self.assertTrue(self.command_lines, "no signing tool was run")
        for line in self.command_lines:
            self.assertNotIn(PASSWORD, line)
        self.assertNotIn(PASSWORD, self.signing.stdout + self.signing.stderr)

    def test_a_removal_that_is_not_the_unsigned_bytes_stops_it(self):
        # A signature whose removal does not give back the unsigned
        # executable would not be the reproducible build's: an
        # osslsigncode that writes one byte one off there.
        tools = os.path.join(WORK, "one-byte-off")
        os.makedirs(tools, exist_ok=True)
        with open(os.path.join(tools, "osslsigncode"), "w") as f:
            f.write(f"""#!{sys.executable}
import subprocess, sys
done = subprocess.run([{shutil.which("osslsigncode")!r}, *sys.argv[1:]])
if done.returncode == 0 and sys.argv[1] == "remove-signature":
    with open(sys.argv[sys.argv.index("-out") + 1], "r+b") as f:
        f.seek(0x50)
        byte = f.read(1)[0]
        f.seek(0x50)
        f.write(bytes([byte ^ 1]))
sys.exit(done.returncode)
""")
        os.chmod(os.path.join(tools, "osslsigncode"), 0o755)
        stopped = package("--sign", self.key, tools=tools)
        self.assertNotEqual(stopped.returncode, 0, stopped.stdout)
        self.assertIn("build/package-win32/bin/MinhaTela.exe",
                      stopped.stderr)
        self.assertEqual(glob.glob(os.path.join(
            TREE, "build", "package-*", "*-signed.zip")), [])

    def test_with_no_time_stamp_it_says_so_and_signs(self):
        for case, args, said in (
                ("no server", (), "no --timestamp URL was given"),
                ("none reached", ("--timestamp", refused_url()),
                 "gave no time stamp")):
            with self.subTest(case):
                signing = package("--sign", self.key, *args)
                self.assertEqual(signing.returncode, 0, signing.stderr)
                self.assertIn(said, signing.stdout + signing.stderr)
                self.assertIn("have no time stamp", signing.stderr)
                for arch in ARCHS:
                    path, = glob.glob(os.path.join(
                        TREE, "build", f"package-{arch}", "*-signed.zip"))
                    program = os.path.join(WORK, f"{arch}-no-time-stamp.exe")
                    with open(program, "wb") as f:
                        f.write(member(path, "MinhaTela.exe")[0])
                    checked = verify(program)
                    self.assertEqual(checked.returncode, 0, checked.stdout)
                    self.assertIn("Timestamp is not available", checked.stdout)

    def test_what_it_cannot_sign_with_stops_it_with_the_folders_as_they_were(self):
        key = self.key
        for case, args, password, said in (
                ("a wrong password", ("--sign", key), "wrong",
                 "cannot open .*signer.p12 with the password in SIGN_PASSWORD"),
                ("no password", ("--sign", key), None,
                 "SIGN_PASSWORD is not set"),
                ("a missing key file", ("--sign", key + ".missing"), PASSWORD,
                 "no key file .*signer.p12.missing"),
                ("a file with no key", ("--sign", os.path.join(
                    KEYS, "no-key.p12")), PASSWORD, "holds no private key"),
                ("a time stamp alone", ("--timestamp", "http://127.0.0.1/"),
                 PASSWORD, "it needs --sign"),
                ("an unknown option", ("--sing", key), PASSWORD,
                 r"^usage: scripts/package\.sh \[--sign FILE\.p12"),
                ("--sign with no file", ("--sign",), PASSWORD,
                 r"^usage: scripts/package\.sh"),
                ("an argument", ("win32",), PASSWORD,
                 r"^usage: scripts/package\.sh")):
            with self.subTest(case):
                before = zips()
                stopped = package(*args, password=password)
                self.assertNotEqual(stopped.returncode, 0)
                self.assertRegex(stopped.stderr, re.compile(said, re.M))
                self.assertEqual(stopped.stdout, "")
                self.assertEqual(zips(), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
