#!/usr/bin/env python3
"""Runs one JUnit 5 test class of the helpers on the real JVM with
-Xcheck:jni, loading the helpers' native libraries, under a time limit.
Fails on a failed or missing test, on any "WARNING" line (JNI misuse) and on
any sanitizer report, and prints a plain "N passed, N failed" line.
Standard error goes to a regular file (the dump tests read it back).

Usage: run_java.py --java J --junit JAR --classes DIR --libdir DIR
                   [--preload P] [--env VAR=value]... [--empty-env]
                   [--needs-root] [--root-group] [--drop-capability CAP]
                   [--nss-passwd F --nss-group F] [--jvm-arg A]... Class
With --empty-env the JVM starts with no environment other than the
sanitizer's variables; their names reach the test as the system property
tarnwick.test.env.names. --root-group starts the JVM with the supplementary
group 0, as a server started by root has it; --drop-capability starts it
without that capability (setpriv).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LIMIT = 120
NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--java", required=True)
    ap.add_argument("--junit", required=True, help="JUnit console launcher jar")
    ap.add_argument("--classes", required=True)
    ap.add_argument("--libdir", required=True)
    ap.add_argument("--preload", default="")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--empty-env", action="store_true")
    ap.add_argument("--needs-root", action="store_true")
    ap.add_argument("--root-group", action="store_true")
    ap.add_argument("--drop-capability")
    ap.add_argument("--nss-passwd")
    ap.add_argument("--nss-group")
    ap.add_argument("--jvm-arg", action="append", default=[])
    ap.add_argument("test_class")
    a = ap.parse_args()

    if a.needs_root and os.geteuid() != 0:
        print("SKIPPED: %s changes the identity of its JVM and needs root; not root" % a.test_class)
        return 77

    extra = {}
    preload = [p for p in a.preload.split(":") if p]
    if a.nss_passwd:
        if not os.path.exists(NSS_WRAPPER):
            print("SKIPPED: %s is missing (install libnss-wrapper)" % NSS_WRAPPER)
            return 77
        preload.append(NSS_WRAPPER)
        extra["NSS_WRAPPER_PASSWD"] = os.path.abspath(a.nss_passwd)
        extra["NSS_WRAPPER_GROUP"] = os.path.abspath(a.nss_group)
    if preload:
        extra["LD_PRELOAD"] = ":".join(preload)
    for kv in a.env:
        if kv:
            k, v = kv.split("=", 1)
            extra[k] = v
    props = []
    if a.empty_env:
        env = dict(extra)
        props.append("-Dtarnwick.test.env.names=" + ",".join(sorted(extra)))
    else:
        env = dict(os.environ)
        env.update(extra)

    cmd = []
    if a.drop_capability:
        cmd = ["setpriv", "--bounding-set=-" + a.drop_capability]
    cmd += [a.java, "-Xcheck:jni", "-Djava.library.path=" + os.path.abspath(a.libdir)]
    cmd += props + a.jvm_arg
    cmd += ["-jar", a.junit, "--class-path", os.path.abspath(a.classes),
            "--select-class", a.test_class, "--fail-if-no-tests", "--disable-banner",
            "--disable-ansi-colors", "--details=tree"]
    run_kw = {"extra_groups": [0]} if a.root_group else {}
    with tempfile.TemporaryDirectory(prefix="tw-java-") as tmp:
        out_path = os.path.join(tmp, "stdout")
        err_path = os.path.join(tmp, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            try:
                status = subprocess.run(cmd, stdout=out, stderr=err, env=env, cwd=tmp,
                                        timeout=LIMIT, **run_kw).returncode
            except subprocess.TimeoutExpired:
                status = "timeout after %d s" % LIMIT
        with open(out_path, "rb") as f:
            stdout = f.read().decode(errors="replace")
        with open(err_path, "rb") as f:
            stderr = f.read().decode(errors="replace")

    print(" ".join(cmd))
    print("--- stdout\n" + stdout + "--- stderr (%d bytes; thread dumps elided)" % len(stderr))
    for line in stderr.splitlines():
        if "WARNING" in line or "ERROR" in line or "runtime error" in line or "Exception" in line:
            print(line)

    def count(what):
        m = re.search(r"\[\s*(\d+) %s\s*\]" % what, stdout)
        return int(m.group(1)) if m else 0
    passed = count("tests successful")
    # A failed class set-up fails its tests without starting them: count it.
    failed = count("tests failed") + count("containers failed")
    problems = []
    if status != 0:
        problems.append("exit status %s" % status)
    for name, text in (("stdout", stdout), ("stderr", stderr)):
        if "WARNING" in text:
            problems.append("a WARNING line on " + name)
        if "AddressSanitizer" in text or "runtime error:" in text:
            problems.append("a sanitizer report on " + name)
    if passed == 0:
        problems.append("no test passed")
    print("%d passed, %d failed" % (passed, failed))
    if problems:
        print("FAILED: " + "; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
