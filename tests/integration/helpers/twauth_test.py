#!/usr/bin/env python3
"""twauth driven as the server drives it: a child process, request lines in,
answer lines out, against a real PAM stack (pam_wrapper + pam_matrix) and
test user and group files (nss_wrapper). Every run has a time limit.

Usage: twauth_test.py <twauth> [sanitizer preload] [VAR=value ...]
"""
import fcntl
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

TWAUTH = None
SAN_PRELOAD = ""
SAN_ENV = {}
LIMIT = 20  # seconds for any one twauth run

PAM_DIR = "/usr/lib/x86_64-linux-gnu/pam_wrapper"
SECURITY = "/usr/lib/x86_64-linux-gnu/security"
MATRIX = PAM_DIR + "/pam_matrix.so"

PASSDB = (
    "alice:secret:twauth\n"
    "bob:hunter2:otherservice\n"      # right password, but not for this service
    "carol:ab\\0cd:twauth\n"           # a literal backslash and 0 in the password
)
PASSWD = (
    "alice:x:1001:1001::/home/alice:/bin/sh\n"
    "bob:x:1002:1002::/home/bob:/bin/sh\n"
    "carol:x:1003:1003::/home/carol:/bin/sh\n"
    "dave:x:1004:4242::/home/dave:/bin/sh\n"  # primary group without a name
)
GROUP = (
    "alice:x:1001:\n"
    "bob:x:1002:\n"
    "staff:x:50:alice,bob\n"
    "devs:x:60:alice\n"
)
SECRETS = [b"secret", b"hunter2", b"ab\\0cd", b"wrong-pass"]


class Stack:
    """A temporary PAM service directory and user/group files."""

    def __init__(self, auth_lines=None):
        self.dir = tempfile.mkdtemp(prefix="twauth-test-")
        passdb = os.path.join(self.dir, "passdb")
        with open(passdb, "w") as f:
            f.write(PASSDB)
        if auth_lines is None:
            auth_lines = [
                "auth required %s passdb=%s" % (MATRIX, passdb),
                "account required %s passdb=%s" % (MATRIX, passdb),
            ]
        auth_lines = [line.format(dir=self.dir) for line in auth_lines]
        self.service_dir = os.path.join(self.dir, "pam.d")
        os.mkdir(self.service_dir)
        for name in ("twauth", "other"):
            with open(os.path.join(self.service_dir, name), "w") as f:
                f.write("\n".join(auth_lines) + "\n")
        for name, text in (("passwd", PASSWD), ("group", GROUP)):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)

    def env(self):
        env = dict(os.environ)
        preload = [p for p in SAN_PRELOAD.split(":") if p]
        preload += ["libpam_wrapper.so", "libnss_wrapper.so"]
        env.update(SAN_ENV)
        env.update({
            "LD_PRELOAD": ":".join(preload),
            "PAM_WRAPPER": "1",
            "PAM_WRAPPER_SERVICE_DIR": self.service_dir,
            "NSS_WRAPPER_PASSWD": os.path.join(self.dir, "passwd"),
            "NSS_WRAPPER_GROUP": os.path.join(self.dir, "group"),
        })
        return env

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TwauthCase(unittest.TestCase):
    auth_lines = None

    def setUp(self):
        self.stack = Stack(self.auth_lines)

    def tearDown(self):
        self.stack.close()

    def run_twauth(self, data):
        """Feeds all of `data` and returns (exit status, output lines, stderr)."""
        p = subprocess.run([TWAUTH], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=self.stack.env(), timeout=LIMIT)
        self.assert_no_secret(p.stdout + p.stderr)
        self.assertNotIn(b"ERROR: AddressSanitizer", p.stderr)
        self.assertNotIn(b"runtime error:", p.stderr)
        return p.returncode, p.stdout.decode().split("\n"), p.stderr

    def assert_no_secret(self, output):
        for s in SECRETS:
            self.assertNotIn(s, output, "a password appeared in twauth's output")


class AuthTest(TwauthCase):
    def test_answers_to_user_auth(self):
        cases = [  # (user, password, second answer line)
            ("alice", b"secret", "0"),
            ("alice", b"wrong-pass", "7 pam_authenticate: Authentication failure"),
            ("alice", b"", "7 pam_authenticate: Authentication failure"),
            ("nosuchuser", b"secret", "7 pam_authenticate: Authentication failure"),
            # Accepted password, but the account may not use this service.
            ("bob", b"hunter2", "6 pam_acct_mgmt: Permission denied"),
            # The NUL byte reaches PAM as backslash and 0, not as the end of the text.
            ("carol", b"ab\0cd", "0"),
            ("carol", b"ab", "7 pam_authenticate: Authentication failure"),
        ]
        data = b"".join(b"user_auth\n%s\n%s\n" % (u.encode(), pw) for u, pw, _ in cases)
        status, lines, _ = self.run_twauth(data)
        self.assertEqual(status, 0)
        expected = []
        for _, _, second in cases:
            expected += ["0", second]
        self.assertEqual(lines, expected + [""])

    def test_refusals_do_not_accumulate(self):
        # Several refusals, then the right password; and right after wrong.
        data = b"user_auth\nalice\nwrong-pass\n" * 6 + b"user_auth\nalice\nsecret\n"
        data += b"user_auth\nalice\nwrong-pass\n"
        status, lines, _ = self.run_twauth(data)
        self.assertEqual(status, 0)
        refused = ["0", "7 pam_authenticate: Authentication failure"]
        self.assertEqual(lines, refused * 6 + ["0", "0"] + refused + [""])

    def test_answers_arrive_line_by_line(self):
        # As the server does it: one request, wait for its answer, the next.
        p = subprocess.Popen([TWAUTH], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=self.stack.env())
        try:
            def ask(request, n):
                p.stdin.write(request)
                p.stdin.flush()
                got = []
                deadline = time.monotonic() + LIMIT
                buf = b""
                while len(got) < n:
                    left = deadline - time.monotonic()
                    self.assertGreater(left, 0, "no answer to %r" % request)
                    if b"\n" in buf:
                        line, buf = buf.split(b"\n", 1)
                        got.append(line.decode())
                        continue
                    r, _, _ = select.select([p.stdout], [], [], left)
                    if r:
                        chunk = os.read(p.stdout.fileno(), 4096)
                        self.assertTrue(chunk, "twauth ended early")
                        buf += chunk
                self.assertEqual(buf, b"")
                return got
            self.assertEqual(ask(b"user_auth\nalice\nsecret\n", 2), ["0", "0"])
            self.assertEqual(ask(b"user_exists\nbob\n", 1), ["0"])
            self.assertEqual(ask(b"what\n", 1), ["1 unknown request type"])
            p.stdin.close()
            self.assertEqual(p.wait(timeout=LIMIT), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()


class QueryTest(TwauthCase):
    def test_user_and_group_queries(self):
        data = (b"user_exists\nalice\nuser_exists\nnosuchuser\n"
                b"group_members\nstaff\ngroup_members\nnosuchgroup\ngroup_members\nalice\n"
                b"user_list\ngroup_list\n"
                b"frobnicate\n\nuser_exists\nbob\n")
        status, lines, _ = self.run_twauth(data)
        self.assertEqual(status, 0)
        self.assertEqual(lines, [
            "0", "1",
            "0", "alice", "bob", "",
            "1 group not found",
            "0", "",
            "0", "alice", "bob", "carol", "dave", "",
            "0", "alice", "", "bob", "", "staff", "alice", "bob", "", "devs", "alice", "", "",
            "1 unknown request type", "1 unknown request type",
            "0", ""])

    def test_user_groups(self):
        if os.geteuid() != 0:
            self.skipTest("user_groups needs root to take the user's id (not root here)")
        data = b"user_groups\nalice\nuser_groups\ndave\nuser_groups\nnosuchuser\nuser_exists\nalice\n"
        status, lines, _ = self.run_twauth(data)
        self.assertEqual(status, 0)
        self.assertEqual(lines[0:2], ["0", "3"])
        self.assertEqual(sorted(lines[2:5]), ["alice", "devs", "staff"])
        self.assertEqual(lines[5:], ["0", "1", "4242", "1 getpwnam(nosuchuser): no entry", "0", ""])


class EndOfInputTest(TwauthCase):
    def test_input_ending_mid_request(self):
        cases = [  # (input, exit status, output lines)
            (b"", 0, [""]),
            (b"user_exists\nalice\n", 0, ["0", ""]),
            (b"user_auth\nalice\n", 1, ["1 weird: partial request read", ""]),
            (b"user_auth\n", 1, ["1 weird: partial request read", ""]),
            # A last line without its line feed is dropped.
            (b"user_auth\nalice\nsecret", 1, ["1 weird: partial request read", ""]),
            (b"user_exists\nalice", 1, ["1 weird: partial request read", ""]),
            (b"user_exists", 0, [""]),
            (b"group_members\n", 1, ["1 weird: partial request read", ""]),
        ]
        for data, want_status, want_lines in cases:
            with self.subTest(data=data):
                status, lines, _ = self.run_twauth(data)
                self.assertEqual((status, lines), (want_status, want_lines))


class ClosedInputTest(TwauthCase):
    def test_read_error(self):
        # Standard input closed: the first read fails and twauth ends.
        p = subprocess.run([TWAUTH], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=self.stack.env(), timeout=LIMIT,
                           preexec_fn=lambda: os.close(0))
        self.assertEqual((p.returncode, p.stdout), (1, b"9 read: Bad file descriptor"))


class ExactPasswordTest(TwauthCase):
    # A module that hands the password it gets from PAM to a program, which
    # records it byte for byte.
    auth_lines = ["auth required %s/pam_exec.so expose_authtok {dir}/record.sh" % SECURITY,
                  "account required %s/pam_permit.so" % SECURITY]

    def test_password_reaches_pam_exactly(self):
        record = os.path.join(self.stack.dir, "record.sh")
        with open(record, "w") as f:
            f.write("#!/bin/sh\ncat >> '%s/seen'\nprintf '|' >> '%s/seen'\n"
                    % (self.stack.dir, self.stack.dir))
        os.chmod(record, 0o755)
        status, lines, _ = self.run_twauth(b"user_auth\nalice\nfirst\n"
                                           b"user_auth\nbob\nab\0cd\n"
                                           b"user_auth\ncarol\n\0\0\n")
        self.assertEqual((status, lines), (0, ["0", "0"] * 3 + [""]))
        with open(os.path.join(self.stack.dir, "seen"), "rb") as f:
            # Each request's own password, NUL bytes as backslash and 0, nothing cut.
            self.assertEqual(f.read(), b"first|ab\\0cd|\\0\\0|")


class BrokenStackTest(TwauthCase):
    # The PAM stack itself fails: twauth reports it and ends.
    auth_lines = ["auth required %s/pam_exec.so /bin/false" % SECURITY]

    def test_unrecoverable_failure_ends_twauth(self):
        status, lines, _ = self.run_twauth(b"user_auth\nalice\nsecret\nuser_exists\nalice\n")
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["4 unrecoverable pam_authenticate: System error", ""])


class DeniedStackTest(TwauthCase):
    # A module that refuses with "Permission denied": a refusal, not a broken stack.
    auth_lines = ["auth required %s/pam_stress.so fail_1" % SECURITY]

    def test_permission_denied_is_a_refusal(self):
        status, lines, _ = self.run_twauth(b"user_auth\nalice\nsecret\nuser_exists\nalice\n")
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["0", "6 pam_authenticate: Permission denied", "0", ""])


class NoPasswordLeftBehindTest(TwauthCase):
    # PAM never asks for the password here, so every copy that could be in
    # twauth's memory afterwards is one twauth itself made.
    auth_lines = ["auth required %s/pam_deny.so" % SECURITY,
                  "account required %s/pam_deny.so" % SECURITY]

    def wait_consumed(self, pipe):
        """Waits until twauth has read everything written to `pipe`."""
        deadline = time.monotonic() + LIMIT
        count = bytearray(4)
        while True:
            fcntl.ioctl(pipe.fileno(), termios.FIONREAD, count)
            if int.from_bytes(count, sys.byteorder) == 0:
                return
            self.assertGreater(deadline - time.monotonic(), 0, "twauth does not read")
            time.sleep(0.01)

    def read_lines(self, p, n):
        buf = b""
        deadline = time.monotonic() + LIMIT
        while buf.count(b"\n") < n:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no answer")
            r, _, _ = select.select([p.stdout], [], [], left)
            if r:
                chunk = os.read(p.stdout.fileno(), 4096)
                self.assertTrue(chunk, "twauth ended early")
                buf += chunk
        return buf.decode().split("\n")[:n]

    def memory_image(self, pid):
        """The memory of process `pid`, region by region, as a core image
        would hold it. Regions above 256 MiB are left out: only a sanitizer's
        shadow is that large here, and it holds no data."""
        regions = []
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb") as mem:
            for line in maps:
                fields = line.split()
                start, end = (int(x, 16) for x in fields[0].split("-"))
                if "r" not in fields[1] or end - start > 256 << 20:
                    continue
                if len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]"):
                    continue
                try:
                    mem.seek(start)
                    regions.append(mem.read(end - start))
                except OSError:
                    continue
        return regions

    def test_memory_holds_no_password_fragment(self):
        # 40 bytes, no fragment of which occurs by chance: grown past the
        # first buffers of a growing string, and split over two reads.
        pw = b"Zq7#Lw0!Kp4$Mv9%Xr2&Tn6*Hb1(Fd8)Gs5^Jc3~"
        self.assertEqual(len(pw), 40)
        p = subprocess.Popen([TWAUTH], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=self.stack.env())
        try:
            p.stdin.write(b"user_auth\nalice\n" + pw[:20])
            p.stdin.flush()
            self.wait_consumed(p.stdin)
            p.stdin.write(pw[20:] + b"\n")
            p.stdin.flush()
            self.assertEqual(self.read_lines(p, 2),
                             ["0", "7 pam_authenticate: Authentication failure"])
            # twauth now waits for its next request: read its memory.
            image = self.memory_image(p.pid)
            # It is twauth's memory: its environment is there.
            marker = self.stack.service_dir.encode()
            self.assertTrue(any(marker in r for r in image), "not twauth's memory")
            found = sorted({i for i in range(len(pw) - 5) for r in image if pw[i:i + 6] in r})
            self.assertEqual(found, [], "password bytes from these offsets are in memory")
            p.stdin.close()
            self.assertEqual(p.wait(timeout=LIMIT), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()


class NoServiceTest(TwauthCase):
    def test_pam_start_failure(self):
        for name in ("twauth", "other"):
            os.unlink(os.path.join(self.stack.service_dir, name))
        status, lines, _ = self.run_twauth(b"user_exists\nalice\n")
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["1 pam_start: Critical error - immediate abort", ""])


def main():
    global TWAUTH, SAN_PRELOAD
    args = sys.argv[1:]
    TWAUTH = args.pop(0)
    if args and "=" not in args[0]:
        SAN_PRELOAD = args.pop(0)
    for a in args:
        k, v = a.split("=", 1)
        SAN_ENV[k] = v
    for lib in (MATRIX, "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so"):
        if not os.path.exists(lib):
            print("SKIPPED: %s is missing (install libpam-wrapper)" % lib)
            sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
