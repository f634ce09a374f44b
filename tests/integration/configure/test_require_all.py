#!/usr/bin/env python3
"""Configures the tree with an apxs that does not exist, once with
TW_REQUIRE_ALL off (must succeed and say what it leaves out) and once with it
on (must fail with that reason)."""
import argparse
import subprocess
import sys
import tempfile
import unittest

ARGS = None
BOGUS_APXS = "/nonexistent/tarnwick-test/apxs"


def configure(build_dir, require_all):
    cmd = [ARGS.cmake, "-S", ARGS.source, "-B", build_dir, "-G", ARGS.generator,
           "-DCMAKE_C_COMPILER=" + ARGS.cc, "-DCMAKE_CXX_COMPILER=" + ARGS.cxx,
           "-DAPXS=" + BOGUS_APXS,
           "-DTW_REQUIRE_ALL=" + ("ON" if require_all else "OFF")]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, timeout=240)
    # CMake wraps the text of warnings and errors: compare it unwrapped.
    return run.returncode, " ".join(run.stderr.split())


class RequireAll(unittest.TestCase):
    def test_missing_apxs(self):
        with tempfile.TemporaryDirectory(prefix="tw-configure-") as build:
            status, err = configure(build, require_all=False)
            self.assertEqual(status, 0, err)
            self.assertIn(BOGUS_APXS + " is not a working apxs", err)
            self.assertIn("apxs not found: mod_tarnwick is not built", err)
            self.assertIn("mod_tarnwick is not built: its Apache tests are skipped", err)
            self.assertNotIn("TW_REQUIRE_ALL is on", err)

            status, err = configure(build, require_all=True)
            self.assertNotEqual(status, 0, err)
            self.assertIn("apxs not found: mod_tarnwick is not built", err)
            self.assertIn("TW_REQUIRE_ALL is on", err)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("cmake", "generator", "source", "cc", "cxx"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
