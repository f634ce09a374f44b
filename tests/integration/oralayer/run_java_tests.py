#!/usr/bin/env python3
"""Runs the Oracle bridge's Java tests: makes a SQLite database with two
accounts through the OCI layer's account tool (or, with --postgres, starts a
throw-away PostgreSQL cluster with the test role), runs the JUnit suite in a
JVM with -Xcheck:jni under a time limit, fails on any JNI "WARNING" line, and
prints a plain "N passed, N failed" line."""
import argparse
import os
import pwd
import re
import secrets
import socket
import subprocess
import sys
import tempfile

PASSWORD = "Tw-s3cret-pw"
USER = "scott"
LONG_USER = "U" * 255


def free_port():
    """A loopback port nothing listened on when asked (racy: see start_cluster)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_cluster(bindir, tmp):
    """Starts a cluster in tmp on a loopback port (as nobody when run as root:
    the server refuses root) with the role USER; returns (attach name, stop)."""
    as_user = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(tmp, nobody.pw_uid, nobody.pw_gid)
        as_user = ["runuser", "-u", "nobody", "--"]
    # The server's own programs run without the sanitizer runtime that a
    # sanitizer build preloads for the JVM: they are not ours to check.
    server_env = {k: v for k, v in os.environ.items()
                  if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    admin_pw = secrets.token_hex(16)
    pwfile = os.path.join(tmp, "pw")
    with open(pwfile, "w") as f:
        f.write(admin_pw + "\n")
    if as_user:
        os.chown(pwfile, nobody.pw_uid, nobody.pw_gid)
    data = os.path.join(tmp, "data")
    subprocess.run(as_user + [os.path.join(bindir, "initdb"), "-D", data, "-U", "twadmin",
                              "-A", "scram-sha-256", "--pwfile=" + pwfile, "-E", "UTF8",
                              "--locale=C"], env=server_env, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    os.unlink(pwfile)
    # The server cannot bind port 0 and report its number: pick a free port,
    # and pick again when someone took it before the server's bind.
    log = os.path.join(tmp, "server.log")
    for attempt in range(5):
        port = free_port()
        started = subprocess.run(
            as_user + [os.path.join(bindir, "pg_ctl"), "-D", data, "-l", log, "-w", "-o",
                       f"-p {port} -k {tmp} -c listen_addresses=127.0.0.1 -c fsync=off",
                       "start"], env=server_env, timeout=120, stdout=subprocess.DEVNULL)
        if started.returncode == 0:
            break
        with open(log, errors="replace") as f:
            text = f.read()
        if "Address already in use" not in text or attempt == 4:
            raise RuntimeError("the PostgreSQL server did not start:\n" + text[-2000:])

    def stop():
        subprocess.run(as_user + [os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "immediate",
                                  "-w", "stop"], env=server_env, timeout=120,
                       stdout=subprocess.DEVNULL)

    env = dict(server_env, PGPASSWORD=admin_pw)
    # psql quotes the variables (:"name" as an identifier, :'name' as a literal).
    sql = "CREATE ROLE :\"u\" LOGIN SUPERUSER PASSWORD :'pw';\n"
    try:
        subprocess.run([os.path.join(bindir, "psql"), "-h", "127.0.0.1", "-p", str(port),
                        "-U", "twadmin", "-d", "postgres", "-q", "-v", "ON_ERROR_STOP=1",
                        "-v", "u=" + USER, "-v", "pw=" + PASSWORD], input=sql.encode(),
                       env=env, check=True, timeout=60, stdout=subprocess.DEVNULL)
    except Exception:
        stop()
        raise
    return f"postgresql://127.0.0.1:{port}/postgres", stop


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--java", required=True)
    ap.add_argument("--junit", required=True, help="JUnit console launcher jar")
    ap.add_argument("--classpath", required=True, help="driver jar and test classes")
    ap.add_argument("--variants", required=True, help="directory of the variant driver jars")
    ap.add_argument("--lib", required=True, help="libtarnwickoci.so")
    ap.add_argument("--adduser", required=True, help="the OCI layer's account tool")
    ap.add_argument("--postgres", metavar="BINDIR",
                    help="run against a throw-away PostgreSQL cluster (initdb, pg_ctl, psql in BINDIR)")
    ap.add_argument("--skip", action="append", default=[], metavar="METHOD=REASON",
                    help="a test method skipped for a documented difference of the "
                         "database, with its reason; it must exist and be skipped")
    ap.add_argument("--test-class", action="append",
                    help="JUnit class to run (repeatable); default ConnectionNativesTest")
    args = ap.parse_args()
    skips = dict(s.split("=", 1) if "=" in s else (s, "") for s in args.skip)
    if any(not reason for reason in skips.values()):
        ap.error("--skip needs METHOD=REASON")

    with tempfile.TemporaryDirectory(prefix="oralayer-java-") as tmp:
        stop = None
        if args.postgres:
            db, stop = start_cluster(args.postgres, tmp)
        else:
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
               "-Djunit.jupiter.extensions.autodetection.enabled=true",
               f"-Dtarnwick.test.skip={','.join(skips)}",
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
        finally:
            if stop:
                stop()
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
    skipped_re = re.search(r"\[\s*(\d+) tests skipped\s*\]", out)
    skipped = int(skipped_re.group(1)) if skipped_re else 0
    for name, reason in skips.items():
        print(f"skipped here: {name} ({reason})")
    # A name that matches no test (renamed, or a typo) is an error, not a
    # silent pass: every skip must have skipped exactly one test.
    skips_ok = skipped == len(skips)
    if not skips_ok:
        print(f"{skipped} tests skipped, but {len(skips)} named to skip")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if (run.returncode == 0 and not warnings and passed > 0 and failed == 0
                 and skips_ok) else 1


if __name__ == "__main__":
    sys.exit(main())
