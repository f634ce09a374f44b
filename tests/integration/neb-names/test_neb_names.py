#!/usr/bin/env python3
"""Index entries and names: an entry of a server's index that cannot be read
whole fails the update (it never silently goes missing), and neb-index warns
about names a Windows client would refuse.

Usage: test_neb_names.py NEB NEB_INDEX [TestCaseName ...]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "pkgserver"))
from child_servers import PkgServer  # noqa: E402

NEB = NEB_INDEX = None
NO_LAUNCH = "Download complete, not launching package as specified\nin configuration.\n"
OSD = ('<SOFTPKG NAME="app" VERSION="1.0" TARNWICK-PACKAGETYPE="Application">\n'
       '  <IMPLEMENTATION><TARNWICK-MAINCLASS VALUE="demo.Main"/></IMPLEMENTATION>\n</SOFTPKG>\n')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Names(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="neb-names-")
        self.root = os.path.join(self.tmp, "exports")
        self.pkg = os.path.join(self.root, "app")
        self.inst = os.path.join(self.tmp, "inst")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def neb(self):
        if not self.server:
            self.server = PkgServer(self.root)
        p = subprocess.run([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n", "app", "-d", self.inst,
                            "-nq", "-nl"], capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_an_entry_that_cannot_be_read_whole_fails_the_update(self):
        # The package server lists every file of the tree as it is; a name
        # holding '"' ends its PATH value early in the index.
        write(os.path.join(self.pkg, "index.osd"), OSD)
        write(os.path.join(self.pkg, "a.txt"), "a 1\n")
        self.assertEqual(self.neb(), (0, "", NO_LAUNCH))
        write(os.path.join(self.pkg, "a.txt"), "a 2\n")
        write(os.path.join(self.pkg, 'q"uote.txt'), "q\n")
        status, out, err = self.neb()
        self.assertEqual((status, out), (0, ""), err)
        self.assertRegex(err, r"\ANEB Update error occurred: 'refusing the index of http://127\.0\.0\.1:\d+/drp-exports/app/: "
                              r"malformed entry <FILE PATH=\"q\"[^\n]*'\.  Continuing with previous version\n")
        with open(os.path.join(self.inst, "app", "a.txt")) as f:
            self.assertEqual(f.read(), "a 1\n")

    def test_neb_index_warns_about_names_a_windows_client_refuses(self):
        tree = os.path.join(self.tmp, "tree")
        for rel in ("ok.txt", "aux.txt", "x.", "a:b", "lib/NUL", "COM1/f"):
            write(os.path.join(tree, rel), "x")
        p = subprocess.run([NEB_INDEX, tree], capture_output=True, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        warnings = sorted(p.stderr.decode().splitlines())
        self.assertEqual(warnings, sorted([
            "neb-index: warning: Windows clients refuse this package: 'aux.txt' is a reserved device name",
            "neb-index: warning: Windows clients refuse this package: 'x.' ends with a dot",
            "neb-index: warning: Windows clients refuse this package: 'a:b' holds the character ':'",
            "neb-index: warning: Windows clients refuse this package: 'lib/NUL' is a reserved device name",
            "neb-index: warning: Windows clients refuse this package: 'COM1' is a reserved device name",
        ]))
        # The index still lists them, for the other clients.
        for name in (b'"aux.txt"', b'"x."', b'"a:b"', b'"NUL"', b'"COM1"'):
            self.assertIn(name, p.stdout)


if __name__ == "__main__":
    NEB, NEB_INDEX = (os.path.realpath(p) for p in sys.argv[1:3])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
