#!/usr/bin/env python3
"""neb-index on real trees: the exact index, writing into the tree it
describes, link cycles, failures and exit statuses."""
import base64
import hashlib
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

NEB_INDEX = sys.argv.pop(1) if len(sys.argv) > 1 else "build/bin/neb-index"


def ident(data):
    return "urn:md5:" + base64.b64encode(hashlib.md5(data).digest()[:15]).decode()


def run(*args, stdout=subprocess.PIPE):
    return subprocess.run([NEB_INDEX, *args], stdout=stdout, stderr=subprocess.PIPE, timeout=30)


class NebIndex(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "pkg")
        os.makedirs(os.path.join(self.root, "lib", "x"))
        self.files = {"a": b"alpha\n", "lib/b": b"", "lib/x/c": os.urandom(70000)}
        for rel, data in self.files.items():
            with open(os.path.join(self.root, rel), "wb") as f:
                f.write(data)

    def tearDown(self):
        self.tmp.cleanup()

    def expected(self):
        def line(rel):
            data = self.files[rel]
            return '<FILE PATH="%s" SIZE="%d" ID="%s"/>\n' % (os.path.basename(rel), len(data), ident(data))

        return ("<!-- Tarnwick DRP Index -->\n<INDEX>\n" + line("a") +
                '<DIR PATH="lib">\n' + line("lib/b") + "</DIR>\n" +
                '<DIR PATH="lib/x">\n' + line("lib/x/c") + "</DIR>\n</INDEX>\n")

    def test_small_tree_to_stdout(self):
        r = run(self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), self.expected())

    def test_output_file_inside_the_tree_is_not_listed(self):
        out = os.path.join(self.root, "index.xml")
        for _ in range(2):  # the second run finds the first run's file
            r = run(self.root, "-o", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out) as f:
                self.assertEqual(f.read(), self.expected())
        self.assertEqual(os.stat(out).st_mode & 0o444, 0o444 & ~current_umask())
        self.assertEqual(sorted(os.listdir(self.root)), ["a", "index.xml", "lib"])
        # The same through a shell redirection into the tree.
        with open(os.path.join(self.root, "redirected.xml"), "wb") as f:
            r = run(self.root, stdout=f)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.root, "redirected.xml")) as f:
            text = f.read()
        self.assertNotIn("redirected.xml", text)
        self.assertIn('<FILE PATH="index.xml" SIZE=', text)

    def test_relative_output_path_and_directory(self):
        r = subprocess.run([NEB_INDEX, "pkg", "-o", "out.xml"], cwd=self.tmp.name,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.tmp.name, "out.xml")) as f:
            self.assertEqual(f.read(), self.expected())

    def test_link_cycle_is_skipped(self):
        os.symlink("../..", os.path.join(self.root, "lib", "x", "loop"))
        r = run(self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), self.expected())
        self.assertIn(b"skipping directory cycle: ./lib/x/loop", r.stderr)

    def test_unreadable_entry_fails_and_keeps_the_old_index(self):
        out = os.path.join(self.tmp.name, "index.xml")
        with open(out, "w") as f:
            f.write("old\n")
        s = socket.socket(socket.AF_UNIX)
        s.bind(os.path.join(self.root, "sock"))
        try:
            r = run(self.root, "-o", out)
        finally:
            s.close()
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"neb-index: cannot read ./sock", r.stderr)
        with open(out) as f:
            self.assertEqual(f.read(), "old\n")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["index.xml", "pkg"])

    def test_names_the_index_cannot_quote_are_refused(self):
        for name in ('say"hi', "a>b"):
            path = os.path.join(self.root, "lib", name)
            open(path, "w").close()
            r = run(self.root)
            self.assertEqual(r.returncode, 1, name)
            self.assertIn(b"neb-index: cannot list a name", r.stderr)
            os.unlink(path)
        os.mkdir(os.path.join(self.root, 'dir"q'))
        self.assertEqual(run(self.root).returncode, 1)

    def test_usage_and_missing_directory(self):
        cases = [((), 2, b"usage: neb-index DIR [-o FILE]"),
                 (("-x", self.root), 2, b"unknown option -x"),
                 ((self.root, "-o"), 2, b"-o needs a file name"),
                 ((self.root, self.root), 2, b"only one directory"),
                 ((os.path.join(self.tmp.name, "nope"),), 1, b"neb-index: cannot open directory")]
        for args, status, message in cases:
            r = run(*args)
            self.assertEqual(r.returncode, status, args)
            self.assertIn(message, r.stderr, args)
            self.assertEqual(r.stdout, b"", args)
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"usage: neb-index"))


class ParallelDigests(unittest.TestCase):
    """The program digests on every processor; the index and the messages
    must be those of a run held to one processor (taskset), byte for byte."""

    def setUp(self):
        if shutil.which("taskset") is None:
            self.skipTest("taskset is missing")
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one processor: nothing to run in parallel")
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "pkg")
        rng = random.Random(12)
        self.data = {}
        dirs = [".", "a", "a/b", "a/b/c", "d", "d/e", "empty"]
        for d in dirs:
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        for i in range(300):
            size = rng.choice([0, 1, 100, 4096, 262143, 262144, 262145, 600001])
            rel = os.path.normpath(os.path.join(dirs[i % 6], "f%03d" % i))
            data = rng.randbytes(size)
            with open(os.path.join(self.root, rel), "wb") as f:
                f.write(data)
            self.data[rel] = data
        os.mkfifo(os.path.join(self.root, "d", "pipe"))
        os.symlink("../f000", os.path.join(self.root, "a", "link"))
        os.symlink("../../..", os.path.join(self.root, "a", "b", "c", "up"))

    def tearDown(self):
        self.tmp.cleanup()

    def both(self):
        one = subprocess.run(["taskset", "-c", str(min(os.sched_getaffinity(0))), NEB_INDEX,
                              self.root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=60)
        every = run(self.root)
        self.assertEqual((every.returncode, every.stdout.decode(), every.stderr.decode()),
                         (one.returncode, one.stdout.decode(), one.stderr.decode()))
        return every

    def test_same_index_as_on_one_processor(self):
        for _ in range(2):
            r = self.both()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"skipping directory cycle: ./a/b/c/up", r.stderr)
        # And it is the right index: every file with its own size and digest.
        text = r.stdout.decode()
        for rel, data in self.data.items():
            line = '<FILE PATH="%s" SIZE="%d" ID="%s"/>' % (os.path.basename(rel), len(data), ident(data))
            self.assertIn(line, text)
        self.assertIn('<FILE PATH="pipe" SIZE="0" ID="%s"/>' % ident(b""), text)
        self.assertIn('<FILE PATH="link" SIZE="%d" ID="%s"/>' % (len(self.data["f000"]),
                                                                 ident(self.data["f000"])), text)

    def test_same_failures_as_on_one_processor(self):
        s = socket.socket(socket.AF_UNIX)
        s.bind(os.path.join(self.root, "a", "b", "sock"))
        try:
            r = self.both()
        finally:
            s.close()
            os.unlink(os.path.join(self.root, "a", "b", "sock"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"neb-index: cannot read ./a/b/sock", r.stderr)
        # A regular file whose read fails: the reading process's own memory file.
        os.symlink("/proc/self/mem", os.path.join(self.root, "d", "e", "mem"))
        r = self.both()
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"neb-index: cannot read ./d/e/mem: Input/output error", r.stderr)
        os.unlink(os.path.join(self.root, "d", "e", "mem"))
        open(os.path.join(self.root, "a", 'q"uote'), "w").close()
        self.assertEqual(self.both().returncode, 1)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main(verbosity=2)
