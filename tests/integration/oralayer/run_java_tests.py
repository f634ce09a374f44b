#!/usr/bin/env python3
"""Runs the Oracle bridge's Java tests: makes a SQLite database with two
accounts through the OCI layer's account tool, runs the JUnit suite in a JVM
with -Xcheck:jni under a time limit, fails on any JNI "WARNING" line, and
prints a plain "N passed, N failed" line."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

PASSWORD = "Tw-s3cret-pw"
USER = "scott"
LONG_USER = "U" * 255


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--java", required=True)
    ap.add_argument("--junit", required=True, help="JUnit console launcher jar")
    ap.add_argument("--classpath", required=True, help="driver jar and test classes")
    ap.add_argument("--variants", required=True, help="directory of the variant driver jars")
    ap.add_argument("--lib", required=True, help="libtarnwickoci.so")
    ap.add_argument("--adduser", required=True, help="the OCI layer's account tool")
    ap.add_argument("--test-class", action="append",
                    help="JUnit class to run (repeatable); default ConnectionNativesTest")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="oralayer-java-") as tmp:
        db = os.path.join(tmp, "bridge.db")
        for user in (USER, LONG_USER):
            subprocess.run([args.adduser, db, user], input=(PASSWORD + "\n").encode(),
                           check=True, timeout=60, stdout=subprocess.DEVNULL)
        env = dict(os.environ)
        env["NLS_LANG"] = "AMERICAN_AMERICA.AL32UTF8"
        env.pop("NLS_NCHAR", None)
        cmd = [args.java, "-Xcheck:jni",
               f"-Dtarnwick.oci.lib={args.lib}", f"-Dtarnwick.oci.db={db}",
               f"-Dtarnwick.oci.user={USER}", f"-Dtarnwick.oci.password={PASSWORD}",
               f"-Dtarnwick.oci.longuser={LONG_USER}",
               f"-Dtarnwick.test.classpath={args.classpath}",
               f"-Dtarnwick.test.variants={args.variants}",
               "-jar", args.junit, "--class-path", args.classpath,
               *[a for c in (args.test_class or ["tarnwick.db.oci.ConnectionNativesTest"])
                 for a in ("--select-class", c)],
               "--fail-if-no-tests", "--disable-banner", "--disable-ansi-colors", "--details=tree"]
        try:
            run = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 timeout=240)
        except subprocess.TimeoutExpired as e:
            sys.stdout.write((e.stdout or b"").decode("utf-8", "replace"))
            print("0 passed, 1 failed (timed out)")
            return 1
        out = run.stdout.decode("utf-8", "replace")
        sys.stdout.write(out)

    warnings = [l for l in out.splitlines() if "WARNING" in l]
    ok = re.search(r"\[\s*(\d+) tests successful\s*\]", out)
    bad = re.search(r"\[\s*(\d+) tests failed\s*\]", out)
    passed = int(ok.group(1)) if ok else 0
    failed_containers = re.search(r"\[\s*(\d+) containers failed\s*\]", out)
    # A failed class set-up fails its tests without starting them: count it.
    failed = (int(bad.group(1)) if bad else 0) + \
        (int(failed_containers.group(1)) if failed_containers else 0)
    if warnings:
        print("JNI check warnings:\n" + "\n".join(warnings))
    print(f"{passed} passed, {failed} failed")
    return 0 if run.returncode == 0 and not warnings and passed > 0 and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
