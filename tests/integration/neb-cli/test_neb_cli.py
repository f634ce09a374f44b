#!/usr/bin/env python3
"""Drives the launcher tool (neb, and neb_g for its trace lines) as a real
program through pipes: the usage and version texts, every command-line error
with its exit status, the install-directory dialogue on standard input, and
the run up to the package download (with no package server and nothing
installed, the run ends in the local loading error).

Usage: test_neb_cli.py NEB NEB_G NEB_PROPS [TestCaseName ...]
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "pkgserver"))
from child_servers import ClosedPort  # noqa: E402

NEB = NEB_G = NEB_PROPS = None
# Where runs that reach the download connect: a loopback port held closed for
# the whole run, so no server on this machine (say on the default
# localhost:7001) and no name service takes part.
NOWHERE = None


def setUpModule():
    global NOWHERE
    NOWHERE = ClosedPort()


def tearDownModule():
    NOWHERE.close()


def nowhere():
    """Options that send the package download to NOWHERE."""
    return ["-host", "127.0.0.1", "-port", str(NOWHERE.port)]

# Where a run ends with no package server and nothing installed: the update
# (when wanted) fails and falls back, then the local load finds nothing.
STOP = re.compile(r"(?:NEB Update error occurred: '.*'\.  Continuing with previous version\n)?"
                  r"Local NEB loading error: 'cannot load local OSD file: .*index\.osd' - cannot continue\Z")


def reaches_download(test, result, out="", trace=""):
    """Asserts that a run got as far as the package download."""
    status, stdout, err = result
    test.assertEqual((status, stdout), (1, out), err)
    test.assertTrue(err.startswith(trace), err)
    test.assertRegex(err[len(trace):], STOP)

USAGE_LINES = [
    " -help,/?                 print this message\n",
    " -h, -host <hostname>     Tarnwick hostname (\"localhost\" default)\n",
    " -p,-port <port>          Tarnwick TCP port (\"7001\" default)\n",
    " -n,-name <package-name>  NEB package name to download (required)\n",
    " -d,-dir <path>           local installation directory (\".\" default)\n",
    " -nl, -nolaunch           only download, do not launch application\n",
    " -nu, -noupdate           skip update, only launch application\n",
    "                           (requires previously successful download)\n",
    " -nq, -noquery            do not query user for installation directory\n",
    "                           (enabled by default)\n",
    " -jre <package-name>      specify the JRE/NEB package name for loading own JRE\n",
    " -D<name>=<value>         define a java system property\n",
    " -ms<number>              set sun VM initial heap size, in MB\n",
    " -mx<number>              set sun VM max heap size, in MB\n",
    " -v,-verbose              enable verbose classloading (Sun VM)\n",
    " -r, -root                change directory to root of install before\n",
    "                           starting java (false by default)\n",
    " -np, -noprogress         suppress user-visible progress updates\n",
    "                           (enabled by default).\n",
    " -pr, -proxy              query for HTTP proxy information\n",
    "                           (suppressed by default)\n",
    " --<option>               pass \"-option\" to java app (one hyphen, not two)\n",
    " -vm <vm-order-string>    Specify VM preference.  The order string consists\n",
    "                           of one or more of chars 'S' (Sun) 'M' (Microsoft) or\n",
    "                           'O' (load own JRE, identified by -jre option)\n",
]
VM_HELP = ("The vm string must contain only S|M|O\n"
           "for example: \"SM\" \"SMO\" \"S\" \"M\" \"O\"\n")


def run(args, stdin="", prog=None, cwd=None, env=None):
    """Runs the program with a time limit; returns (status, stdout, stderr)."""
    p = subprocess.run([prog or NEB] + args, input=stdin.encode(), capture_output=True,
                       timeout=20, cwd=cwd, env=env)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


_build_date = None


def build_date():
    global _build_date
    if _build_date is None:
        _, _, err = run(["-N-version"])
        m = re.fullmatch(r"Tarnwick NEB client 2\.1: build date (.+)\n", err)
        assert m, repr(err)
        _build_date = m.group(1)
    return _build_date


def usage_text(prog=None):
    return ("Tarnwick NEB tool, version 2.1.\nBuild date %s\n" % build_date()
            + "usage: %s <options>\n" % (prog or NEB) + "".join(USAGE_LINES))


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="neb-cli.")
        self.tmp = os.path.realpath(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()


class Usage(unittest.TestCase):
    def test_help_prints_usage_and_exits_1(self):
        for args in (["-help"], ["/?"], ["-n", "app", "-help"], ["x", "/?", "-bogus"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "", usage_text()))

    def test_usage_names_the_program_as_typed(self):
        link_dir = tempfile.mkdtemp(prefix="neb-cli.")
        try:
            link = os.path.join(link_dir, "my-neb")
            os.symlink(NEB, link)
            self.assertEqual(run(["-help"], prog=link), (1, "", usage_text(link)))
        finally:
            os.unlink(link)
            os.rmdir(link_dir)

    def test_version_only_as_first_argument(self):
        self.assertEqual(run(["-N-version"]),
                         (0, "", "Tarnwick NEB client 2.1: build date %s\n" % build_date()))
        self.assertEqual(run(["-N-version", "-bogus"])[0], 0)
        self.assertEqual(run(["-n", "app", "-N-version"]),
                         (1, "", "unrecognized option: '-N-version'\n" + usage_text()))


class Errors(TempDirCase):
    def test_usage_errors(self):
        cases = [
            ([], "error: -name is a required option\n"),
            (["-n"], "error: -n option requires argument\n"),
            (["-n", "app", "-dir"], "error: -dir option requires argument\n"),
            (["-n", "app", "-Dfoo"], "error: -D option must be of form \"-D<name>=<value>\n"),
            (["-n", "app", "-mz"], "unrecognized option: '-mz'\n"),
            (["-n", "app", "-m"], "unrecognized option: '-m'\n"),
            (["-n", "app", "-bogus"], "unrecognized option: '-bogus'\n"),
            (["-n", "app", "-H", "x"], "unrecognized option: '-H'\n"),  # case-sensitive
            (["-n", "app", "-"], "unrecognized option: '-'\n"),
            (["-bogus"], "unrecognized option: '-bogus'\n"),  # before the name check
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "", message + usage_text()))

    def test_vm_order_errors_without_usage(self):
        cases = [
            (["-n", "app", "-vm", "sx"], "error: illegal VM string 'X'.\n" + VM_HELP),
            (["-n", "app", "-vm", "SMOq"], "error: illegal VM string 'Q'.\n" + VM_HELP),
            (["-n", "app", "-vm", ""], "error: illegal VM string ''.\n" + VM_HELP),
            (["-vm", "s-m", "-n", "app"], "error: illegal VM string '-M'.\n" + VM_HELP),
            (["-n", "app", "-vm", "mso"],
             "error: if own VM specified ('O' in VM string), then\n"
             " -jre must be specified as well.\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (1, "", message))

    def test_accepted_command_lines_reach_the_download(self):
        inst = os.path.join(self.tmp, "inst")
        cases = [
            ["-vm", "o", "-jre", "jre"],
            ["-ms32m", "-mx", "-Dneb.proxyHost=127.0.0.1", "-D=", "--debug", "plain", "--"],
            ["-host", "127.0.0.1", "-port", str(NOWHERE.port), "-nl", "-nolaunch", "-nu", "-noupdate",
             "-v", "-verbose", "-r", "-root", "-np", "-noprogress", "-pr", "-proxy"],
        ]
        for extra in cases:
            with self.subTest(args=extra):
                reaches_download(self, run(["-n", "app", "-nq", "-d", inst] + nowhere() + extra))

    def test_option_value_that_looks_like_an_option_is_taken_verbatim(self):
        # The host name is looked up through nss_wrapper with a hosts file of
        # the test's own, so the machine's name service takes no part.
        hosts = os.path.join(self.tmp, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 twtesthost\n")
        env = dict(os.environ, LD_PRELOAD="libnss_wrapper.so", NSS_WRAPPER_HOSTS=hosts)
        # In a sanitizer build the preload comes before the sanitizer runtime,
        # which cannot follow a library opened with RTLD_DEEPBIND.
        asan = env.get("ASAN_OPTIONS")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        env["NSS_WRAPPER_DISABLE_DEEPBIND"] = "1"
        inst = os.path.join(self.tmp, "inst")
        status, out, err = run(["-n", "app", "-nq", "-d", inst] + nowhere()
                               + ["-h", "-host-looking-value"], prog=NEB_G, env=env)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("Unknown host: -host-looking-value ", err)
        self.assertRegex(err, STOP)


def prompt(name, default):
    return ("Default install directory for %s: %s\n" % (name, default)
            + "Enter another install directory for '%s', or hit <ENTER> to accept the default: "
            % name)


def confirm(chosen):
    return "Confirm directory: '%s' [y/n] ? " % chosen


class Dialogue(TempDirCase):
    def dialogue(self, answers):
        default = os.path.join(self.tmp, "default")
        status, out, err = run(["-n", "app", "-d", default] + nowhere(), stdin=answers)
        reaches_download(self, (status, out, err), out)
        return default, out

    def test_default_on_empty_line_and_end_of_input(self):
        for answers in ("\n\n", "", "\n", "   \n  \n"):
            with self.subTest(answers=answers):
                default, out = self.dialogue(answers)
                self.assertEqual(out, prompt("app", default) + confirm(default))
                self.assertTrue(os.path.isdir(default))
                os.rmdir(default)

    def test_other_directory_trimmed_and_confirmed(self):
        other = os.path.join(self.tmp, "a", "b")
        default, out = self.dialogue("  %s \t\ny\n" % other)
        self.assertEqual(out, prompt("app", default) + confirm(other))
        self.assertTrue(os.path.isdir(other))
        self.assertFalse(os.path.exists(default))

    def test_no_goes_back_and_unclear_answer_asks_again(self):
        first, second = os.path.join(self.tmp, "first"), os.path.join(self.tmp, "second")
        default, out = self.dialogue("%s\nN\n%s\nmaybe\nq\n\n" % (first, second))
        self.assertEqual(out, prompt("app", default) + confirm(first)
                         + prompt("app", default) + confirm(second) + confirm(second)
                         + confirm(second))
        self.assertTrue(os.path.isdir(second))
        self.assertFalse(os.path.exists(first))

    def test_end_of_input_while_confirming_accepts(self):
        chosen = os.path.join(self.tmp, "chosen")
        default, out = self.dialogue("%s\nwhat\n" % chosen)
        self.assertEqual(out, prompt("app", default) + confirm(chosen) + confirm(chosen))
        self.assertTrue(os.path.isdir(chosen))

    def test_overlong_answer_is_cut_and_does_not_answer_the_confirmation(self):
        default = os.path.join(self.tmp, "default")
        cut = "x" * 4094
        status, out, err = run(["-n", "app", "-d", default], stdin="x" * 5000 + "\n\n")
        self.assertEqual((status, out), (1, prompt("app", default) + confirm(cut)))
        # One name this long is more than the file system takes; the message
        # naming it is cut to the 4095 characters a message may hold.
        message = "cannot make local install directory: \"%s\"\n" % cut
        self.assertEqual(err.split("\n", 1)[1],
                         "uncaught exception: %s, exiting." % message[:4095])

    def test_noquery_and_relative_default(self):
        reaches_download(self, run(["-n", "app", "-nq"] + nowhere(), cwd=self.tmp))
        reaches_download(self, run(["-n", "app", "-d", "rel/dir"] + nowhere(), stdin="", cwd=self.tmp),
                         prompt("app", "rel/dir") + confirm("rel/dir"))
        self.assertTrue(os.path.isdir(os.path.join(self.tmp, "rel", "dir")))


class Run(TempDirCase):
    def test_install_directory_cannot_be_made(self):
        plain = os.path.join(self.tmp, "plain")
        open(plain, "w").close()
        under = os.path.join(plain, "sub")
        self.assertEqual(
            run(["-n", "app", "-nq", "-d", under]),
            (1, "", "uncaught exception: cannot make local install directory: \"%s\"\n, exiting."
             % under))
        status, out, err = run(["-n", "app", "-nq", "-d", plain])
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"\AFAILURE: 'cannot make directory:' '%s' at \d+ of unix/sys_md\n"
                         % re.escape(plain))
        self.assertTrue(err.endswith("uncaught exception: cannot make local install directory: "
                                     "\"%s\"\n, exiting." % plain), err)

    def test_overlong_values_are_refused(self):
        # A refusal ends the run before anything is launched: the status says so.
        status, out, err = run(["-n", "app", "-nq", "-d", "/" + "d" * 5000])
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("uncaught exception: path too long: /ddd"), err[:80])
        self.assertTrue(err.endswith(", exiting."))
        status, out, err = run(["-n", "p" * 2000, "-nq", "-d", self.tmp])
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("uncaught exception: package URL too long"), err[:80])
        status, out, err = run(["-n", "app", "-nq", "-d", self.tmp, "-Dneb.user=u",
                                "-Dneb.password=" + "w" * 800])
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("uncaught exception: credentials too long"), err[:80])
        self.assertTrue(err.endswith(", exiting."))

    def test_proxy_trace_of_the_tracing_build(self):
        inst = os.path.join(self.tmp, "inst")
        # The proxy is the closed port too; its number given plus 65536 is cut
        # to 16 bits.
        base = ["-n", "app", "-nq", "-d", inst, "-Dneb.proxyHost=127.0.0.1"] + nowhere()
        closed = NOWHERE.port
        via = "using HTTP proxy host/port of 127.0.0.1:%d\n" % closed
        cases = [
            (NEB_G, ["-Dneb.proxyPort=%d" % closed], via),
            (NEB_G, ["-Dneb.proxyPort=%d" % (closed + 65536)], via),
            (NEB_G, ["-Dneb.proxyPort=0"], ""),
            (NEB_G, ["-Dneb.proxyPort=none"], ""),
            (NEB_G, [], ""),
            (NEB, ["-Dneb.proxyPort=%d" % closed], ""),  # no traces without tracing
        ]
        for prog, extra, trace in cases:
            with self.subTest(prog=os.path.basename(prog), args=extra):
                reaches_download(self, run(base + extra, prog=prog), trace=trace)


class PropsTool(TempDirCase):
    def test_file_read_and_saved_back(self):
        path = os.path.join(self.tmp, "nebprops.txt")
        with open(path, "wb") as f:
            f.write(b"a=1\n#b=2\n  c = 3  \na=4\nx=")
        self.assertEqual(run([path], prog=NEB_PROPS), (0, "a=4\nc = 3\n", ""))

    def test_failures(self):
        missing = os.path.join(self.tmp, "none")
        status, out, err = run([missing], prog=NEB_PROPS)
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"\AFAILURE: 'Cannot open properties file' '%s' at \d+ of Properties\n"
                         r"Cannot open properties file: %s\n\Z" % (re.escape(missing),
                                                                    re.escape(missing)))
        path = os.path.join(self.tmp, "long")
        with open(path, "w") as f:
            f.write("k=" + "v" * 3000 + "\n")
        self.assertEqual(run([path], prog=NEB_PROPS), (1, "", "Prop file entry too long\n"))


if __name__ == "__main__":
    NEB, NEB_G, NEB_PROPS = (os.path.realpath(p) for p in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
