#!/usr/bin/env python3
"""The in-process runtime and the Environment natives on the machine's JDK.

inprocess_host hosts probe.EnvProbe through SunVM exactly as the launcher
does (libjvm.so loaded into the process, the natives registered, the exit
hook installed). Every run is under -Xcheck:jni, and any line with
"WARNING" fails the test.

usage: test_neb_inprocess.py HOST JDK JAVA_SOURCES
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HOST, JDK, SOURCES = sys.argv[1:4]
TIMEOUT = 60


class InProcess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="neb-inprocess-")
        cls.classes = os.path.join(cls.tmp, "classes")
        sources = [os.path.join(d, f) for d, _, fs in os.walk(SOURCES) for f in fs
                   if f.endswith(".java")]
        subprocess.run([os.path.join(JDK, "bin", "javac"), "-d", cls.classes] + sources,
                       check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_probe(self, mode, *extra):
        env = dict(os.environ)
        env["JAVA_TOOL_OPTIONS"] = "-Xcheck:jni"
        env["NEB_PROBE_VAR"] = "from test"
        env.pop("NEB_VERBOSE_CLASSLOAD", None)
        p = subprocess.run([HOST, JDK, self.classes, mode] + list(extra), env=env,
                           capture_output=True, text=True, timeout=TIMEOUT, cwd=self.tmp)
        out = p.stdout + p.stderr
        self.assertIn("Picked up JAVA_TOOL_OPTIONS: -Xcheck:jni", p.stderr)
        self.assertNotIn("WARNING", out)
        return p.returncode, p.stdout.splitlines(), p.stderr

    def test_properties_environment_and_normal_end(self):
        rc, lines, err = self.run_probe("return", "x")
        self.assertEqual(rc, 0, err)
        self.assertIn("argv=%s|%s|return|x" % (JDK, self.classes), lines)
        self.assertIn("prop=from launcher", lines)
        self.assertIn("var=from test", lines)

    def test_exit_90_restarts_with_replaced_command_line(self):
        rc, lines, err = self.run_probe("exit90")
        self.assertEqual(rc, 3, err)
        self.assertEqual(lines.count("second run"), 1, lines)
        # The second run got the replaced line element by element (a space
        # and an empty element included) and the variable set before exit.
        self.assertIn("argv=%s|%s|exit90|a b||--second" % (JDK, self.classes), lines)
        self.assertIn("var=from first run", lines)

    def test_exit_restart(self):
        rc, lines, err = self.run_probe("restart")
        self.assertEqual(rc, 3, err)
        self.assertIn("second run", lines)
        self.assertNotIn("exitRestart returned", lines)
        self.assertIn("var=from exitRestart", lines)

    def test_restarts_leave_no_descriptor_open(self):
        rc, lines, err = self.run_probe("fds")
        self.assertEqual(rc, 3, err)
        counts = [line.split("fds=")[1] for line in lines if line.startswith("generation ")]
        self.assertEqual(len(counts), 6, lines)
        # Each generation starts with the descriptors the first one had.
        self.assertEqual(set(counts), {counts[0]}, lines)

    def test_native_failure_cases(self):
        rc, lines, err = self.run_probe("cases")
        self.assertEqual(rc, 0, err)
        for want in [
            "null array: java.lang.NullPointerException: null array",
            "empty array: java.lang.IllegalArgumentException: array length must be > 0",
            "null element: java.lang.IllegalArgumentException: array elements must be non-null",
            "kept: true",
            "getenv null: java.lang.NullPointerException: null variable name",
            "putenv null: java.lang.NullPointerException: null variable name",
            "putenv no '=': ok",
            "after no '=': null",
            "set: v=1",
            "unset: null",
            "replaced: x y|\u00e9",
        ]:
            self.assertIn(want, lines)

    def test_overlapping_replacements_and_reads(self):
        rc, lines, err = self.run_probe("threads")
        self.assertEqual(rc, 0, err)
        self.assertIn("torn reads: 0", lines)

    def test_uncaught_exception_and_missing_runtime(self):
        rc, lines, err = self.run_probe("throw")
        self.assertEqual(rc, 1)
        self.assertIn("uncaught exception in class: probe.EnvProbe.main(String[])", err)
        self.assertIn("probe failure", err)
        p = subprocess.run([HOST, self.tmp, self.classes, "return"], capture_output=True,
                           text=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 1)
        self.assertIn("failed: Sun VM libraries do not exist/cannot be loaded in JAVA_HOME", p.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
