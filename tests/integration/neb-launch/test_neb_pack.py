#!/usr/bin/env python3
"""neb-pack as a program: the archive layout it writes, its defaults, the
trust key it adds, and its refusals.

usage: test_neb_pack.py NEB_PACK NEB_BOOT
"""

import os
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

NEB_PACK, NEB_BOOT = sys.argv[1], sys.argv[2]


def entries(data):
    """The archive entries of a file, entry 0 first, and the image length."""
    out, pos = [], len(data)
    while pos >= 8 and data[pos - 4:pos] == b"NEB!":
        (n,) = struct.unpack(">I", data[pos - 8:pos - 4])
        start = pos - 8 - n
        assert start >= 0, "entry points before the file start"
        out.append(data[start:pos - 8])
        pos = start
    return out, pos


def run(*args):
    return subprocess.run([NEB_PACK, *args], capture_output=True, text=True, timeout=30)


class NebPack(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.props = self.write("install.properties", b"neb.name=hello\nneb.host=h\n")
        self.jar = self.write("neb.jar", b"PK\x03\x04" + bytes(range(256)) * 20)
        self.icon = self.write("app.ico", b"\x00\x00\x01\x00icon")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.d, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_default_bootstrap_entries_and_mode(self):
        out = os.path.join(self.d, "setup")
        r = run(out, self.props, self.jar)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = self.read(out)
        got, image = entries(data)
        self.assertEqual(got, [self.read(self.props), self.read(self.jar)])
        self.assertEqual(data[:image], self.read(NEB_BOOT))
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o755)

    def test_explicit_bootstrap_and_icon(self):
        boot = self.write("boot", b"#!/bin/sh\necho boot\n")
        out = os.path.join(self.d, "setup2")
        old = os.umask(0o077)  # the mode does not depend on the umask
        try:
            r = run("-b", boot, out, self.props, self.jar, self.icon)
        finally:
            os.umask(old)
        self.assertEqual(r.returncode, 0, r.stderr)
        got, image = entries(self.read(out))
        self.assertEqual(got, [self.read(self.props), self.read(self.jar), self.read(self.icon)])
        self.assertEqual(image, len(b"#!/bin/sh\necho boot\n"))
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o755)

    def test_trust_key_joins_the_install_properties(self):
        key = "3GRtWBivmGkJxwRI67JcPG//e8eRP5azHHpREDFDsBA="
        pub = self.write("acme.pub", (key + "\n").encode())
        # A file without a final newline still gets the key on its own line.
        props = self.write("nonl.properties", b"neb.name=hello")
        out = os.path.join(self.d, "signed-setup")
        r = run("-k", pub, out, props, self.jar)
        self.assertEqual(r.returncode, 0, r.stderr)
        got, _ = entries(self.read(out))
        self.assertEqual(got[0], b"neb.name=hello\nneb.trust.key=" + key.encode() + b"\n")
        cases = [
            (self.write("bad.pub", b"not a key\n"), self.props, "is not a public key"),
            (pub, self.write("has.properties", b"neb.name=a\nneb.trust.key=" + key.encode() + b"\n"),
             "sets neb.trust.key already"),
        ]
        for keyfile, properties, text in cases:
            r = run("-k", keyfile, os.path.join(self.d, "again"), properties, self.jar)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(text, r.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.d, "again")))

    def test_refusals_leave_no_output(self):
        out = os.path.join(self.d, "setup")
        self.assertEqual(run(out, self.props, self.jar).returncode, 0)
        noname = self.write("noname.properties", b"neb.host=h\n")
        # The bootstrap reads a line without '=' as the front of the next
        # name: "[install]" hides neb.name from it.
        hidden = self.write("hidden.properties", b"[install]\nneb.name=hello\nneb.host=h\n")
        cases = [
            (["-b", out, os.path.join(self.d, "again"), self.props, self.jar],
             "already carries an install archive"),
            ([os.path.join(self.d, "again"), noname, self.jar], "does not set neb.name"),
            ([os.path.join(self.d, "again"), hidden, self.jar], "does not set neb.name"),
            ([os.path.join(self.d, "again"), self.props, os.path.join(self.d, "no.jar")],
             "cannot read"),
            ([os.path.join(self.d, "again"), self.props], "usage: "),
            (["-b"], "usage: "),
        ]
        for args, text in cases:
            r = run(*args)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(text, r.stderr, args)
            self.assertFalse(os.path.exists(os.path.join(self.d, "again")), args)
        self.assertEqual(sorted(f for f in os.listdir(self.d) if "tmp" in f), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
