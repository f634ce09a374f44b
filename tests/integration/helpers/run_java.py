#!/usr/bin/env python3
"""Runs one Java test program on the real JVM with -Xcheck:jni, loading the
helpers' native libraries, under a time limit. Fails on a non-zero exit, on
any "WARNING" line (JNI misuse) and on any sanitizer report; exit 77 means
the program skipped itself.

Usage: run_java.py --java J --classes DIR --libdir DIR [--preload P]
                   [--env VAR=value]... [--empty-env] [--jvm-arg A]... -- Class [args]
With --empty-env the JVM starts with no environment other than the
sanitizer's variables; their names are appended to the program's arguments.
"""
import argparse
import os
import subprocess
import sys
import tempfile

LIMIT = 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--java", required=True)
    ap.add_argument("--classes", required=True)
    ap.add_argument("--libdir", required=True)
    ap.add_argument("--preload", default="")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--empty-env", action="store_true")
    ap.add_argument("--jvm-arg", action="append", default=[])
    ap.add_argument("program", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    program = a.program[1:] if a.program[:1] == ["--"] else a.program

    extra = {}
    if a.preload:
        extra["LD_PRELOAD"] = a.preload
    for kv in a.env:
        if kv:
            k, v = kv.split("=", 1)
            extra[k] = v
    if a.empty_env:
        env = dict(extra)
        program = program + sorted(extra)
    else:
        env = dict(os.environ)
        env.update(extra)

    cmd = [a.java, "-Xcheck:jni", "-Djava.library.path=" + os.path.abspath(a.libdir),
           "-cp", os.path.abspath(a.classes)]
    cmd += a.jvm_arg + program
    with tempfile.TemporaryDirectory(prefix="tw-java-") as tmp:
        out_path = os.path.join(tmp, "stdout")
        err_path = os.path.join(tmp, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            try:
                status = subprocess.run(cmd, stdout=out, stderr=err, env=env, cwd=tmp,
                                        timeout=LIMIT).returncode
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
    if status == 77:
        print("skipped")
        return 77
    problems = []
    if status != 0:
        problems.append("exit status %s" % status)
    for name, text in (("stdout", stdout), ("stderr", stderr)):
        if "WARNING" in text:
            problems.append("a WARNING line on " + name)
        if "AddressSanitizer" in text or "runtime error:" in text:
            problems.append("a sanitizer report on " + name)
    if problems:
        print("FAILED: " + "; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
