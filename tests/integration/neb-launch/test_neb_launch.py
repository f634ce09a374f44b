#!/usr/bin/env python3
"""The launcher end to end on the machine's JDK.

The sample application of java/neb-sample (compiled here) is published as the
package "hello", which depends on the library package "greet"; the package
server of tools/pkgserver serves them. neb and self-installing files made by
neb-pack install them and start the application, which reports its
arguments, system properties, class path and runtime on standard output.

usage: test_neb_launch.py NEB NEB_PACK NEB_BOOT NEB_INDEX PKGSERVER JDK JRE SAMPLE_SRC GROUP
GROUP is one of Run, Applet, NoRuntime, InstallFailure, SelfInstall, InProcess.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "pkgserver"))
from child_servers import PkgServer  # noqa: E402
import pkgfiles  # noqa: E402
from pkgfiles import osd, read, write  # noqa: E402
import zipfile

NEB, NEB_PACK, NEB_BOOT, NEB_INDEX, PKGSERVER, JDK, JRE, SAMPLE = sys.argv[1:9]
GROUP = sys.argv[9]
TIMEOUT = 60


def compile_sample(jars):
    """Compiles the sample sources with one javac run; jars maps each source
    folder of java/neb-sample (app, lib, neb) to the jar of its classes."""
    out = tempfile.mkdtemp(prefix="classes-")
    try:
        sources = [os.path.join(d, f) for s in jars for d, _, fs in os.walk(os.path.join(SAMPLE, s))
                   for f in fs if f.endswith(".java")]
        subprocess.run([os.path.join(JDK, "bin", "javac"), "-d", out] + sources, check=True,
                       timeout=TIMEOUT)
        for folder, jar in jars.items():
            src = os.path.join(SAMPLE, folder)
            os.makedirs(os.path.dirname(jar), exist_ok=True)
            with zipfile.ZipFile(jar, "w") as z:
                for d, _, fs in os.walk(src):
                    for f in fs:
                        if f.endswith(".java"):
                            cls = os.path.relpath(os.path.join(d, f), src)[:-5]
                            for c in os.listdir(os.path.join(out, os.path.dirname(cls))):
                                if c == os.path.basename(cls) + ".class" or \
                                        c.startswith(os.path.basename(cls) + "$"):
                                    z.write(os.path.join(out, os.path.dirname(cls), c),
                                            os.path.join(os.path.dirname(cls), c))
    finally:
        shutil.rmtree(out)


def index(pkg_dir):
    pkgfiles.index(NEB_INDEX, pkg_dir, timeout=TIMEOUT)


def runs(stdout):
    """The reports of the application, one dict per run."""
    out = []
    for block in stdout.split("== ")[1:]:
        head, _, body = block.partition(" ==\n")
        r = {"kind": head, "args": [], "props": {}}
        for line in body.splitlines():
            key, _, value = line.partition("=")
            if key == "arg":
                r["args"].append(value)
            elif key == "prop":
                k, _, v = value.partition("=")
                r["props"][k] = v
            elif key in ("classpath", "java.home", "applet", "cwd"):
                r[key] = value
        out.append(r)
    return out


class Launch(unittest.TestCase):
    """A package root with hello -> greet, a server, a home and an install directory."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="neb-launch-")
        self.root = os.path.join(self.tmp, "exports")
        self.home = os.path.join(self.tmp, "home")
        self.inst = os.path.join(self.tmp, "inst")
        self.victim = os.path.join(self.tmp, "pwned")
        self.marker = os.path.join(self.tmp, "restart.marker")
        os.makedirs(self.home)
        self.neb_jar = os.path.join(self.tmp, "neb.jar")
        self.greet_jar = os.path.join(self.root, "greet", "lib", "greet.jar")
        compile_sample({"app": os.path.join(self.root, "hello", "lib", "hello.jar"),
                        "lib": self.greet_jar, "neb": self.neb_jar})
        self.server = PkgServer(self.root)
        self.base = "http://127.0.0.1:%d/drp-exports/" % self.server.port
        write(os.path.join(self.root, "hello", "index.osd"), osd(
            "hello", "Application", "tarnwick.sample.Hello", "lib/hello.jar",
            deps=[self.base + "greet"],
            props=[("sample.who", "tester"), ("sample.evil", "x; touch " + self.victim),
                   ("sample.restartOnce", self.marker)],
            params=["from-hello", "two words"]))
        write(os.path.join(self.root, "greet", "index.osd"), osd(
            "greet", "Library", classpath="lib/greet.jar", props=[("sample.lib", "greet")],
            params=["from-greet"]))
        index(os.path.join(self.root, "hello"))
        index(os.path.join(self.root, "greet"))
        self.env = {"HOME": self.home, "PATH": os.path.join(JDK, "bin") + ":/usr/bin:/bin"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                self.env[k] = os.environ[k]

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_prog(self, argv, env=None, cwd=None):
        p = subprocess.run(argv, capture_output=True, timeout=TIMEOUT, env=env or self.env,
                           cwd=cwd or self.tmp)
        err = p.stderr.decode()
        for report in ("Sanitizer", "runtime error:"):
            self.assertNotIn(report, err)
        return p.returncode, p.stdout.decode(), err

    def neb(self, *extra, name="hello"):
        return self.run_prog([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n", name,
                              "-d", self.inst, "-nq", "-np"] + list(extra))

    def assertNoShell(self):
        self.assertFalse(os.path.exists(self.victim), "a property value ran as a shell command")


class Run(Launch):
    def test_installed_jdk_arguments_properties_and_restart(self):
        rc, out, err = self.neb("--verbose-flag", "plain arg")
        self.assertEqual(rc, 0, err)
        reports = runs(out)
        self.assertEqual(len(reports), 2, out + err)  # status 90, then the restarted launcher
        self.assertTrue(os.path.exists(self.marker))
        for r in reports:
            self.assertEqual(r["kind"], "hello run")
            self.assertEqual(r["args"], ["-verbose-flag", "plain arg", "from-hello", "two words",
                                         "from-greet"])
            p = r["props"]
            for k, v in {"neb.package.0": "hello", "neb.url.0": self.base + "hello/",
                         "neb.package.1": "greet", "neb.url.1": self.base + "greet/",
                         "neb.bootstrap": "true", "neb.wrapper": "true",
                         "neb.system.home": self.inst, "neb.name": "hello",
                         "sample.who": "tester", "sample.lib": "greet",
                         "sample.evil": "x; touch " + self.victim}.items():
                self.assertEqual(p.get(k), v, k)
            self.assertEqual(r["classpath"], ":".join([
                os.path.join(self.inst, "lib", "neb.jar"),
                os.path.join(self.inst, "hello", "lib", "hello.jar"),
                os.path.join(self.inst, "greet", "lib", "greet.jar")]))
            self.assertEqual(os.path.realpath(r["java.home"]), os.path.realpath(JDK))
        self.assertIn("Hello, tester, from the greet library", out)
        self.assertNoShell()

    def test_no_launch_then_local_start_from_the_package_root(self):
        rc, out, err = self.neb("-nl")
        self.assertEqual(rc, 0, err)
        self.assertIn("Download complete, not launching package", err)
        self.assertEqual(runs(out), [])
        os.makedirs(self.marker)  # no restart this time
        # A relative install directory: the class path still names the
        # installed jars after the change to the package root.
        rc, out, err = self.run_prog([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n",
                                      "hello", "-d", "inst", "-nq", "-np", "-nu", "-ms8", "-mx32",
                                      "-Dsample.who=heap", "-r"], cwd=self.tmp)
        self.assertEqual(rc, 0, err)
        (r,) = runs(out)
        self.assertEqual(r["cwd"], os.path.join(self.inst, "hello"))
        self.assertIn("Hello, tester, from the greet library", out)
        self.assertEqual(r["props"]["neb.heap.min"], "8")
        self.assertEqual(r["props"]["sample.who"], "tester")  # the package's value wins
        self.assertEqual(r["args"], ["from-hello", "two words", "from-greet"])


    def test_restart_after_change_to_the_package_root_with_a_relative_directory(self):
        # The restart must read "-d inst" (and the default ".") as the first
        # start did, not relative to the package directory it changed into.
        for extra in ([], ["-nu"]):
            with self.subTest(extra=extra):
                if os.path.exists(self.marker):
                    os.remove(self.marker)
                rc, out, err = self.run_prog([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n",
                                              "hello", "-d", "inst", "-nq", "-np", "-r"] + extra, cwd=self.tmp)
                self.assertEqual(rc, 0, err)
                reports = runs(out)
                self.assertEqual(len(reports), 2, out + err)  # status 90, then the restarted launcher
                for r in reports:
                    self.assertEqual(r["cwd"], os.path.join(self.inst, "hello"))
                    self.assertEqual(r["props"]["neb.system.home"], "inst")
                self.assertFalse(os.path.exists(os.path.join(self.inst, "hello", "hello")))
        os.remove(self.marker)
        pkg = os.path.join(self.inst, "hello")
        rc, out, err = self.run_prog([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n", "hello",
                                      "-nq", "-np", "-r", "-nu"], cwd=self.inst)
        self.assertEqual(rc, 0, err)
        self.assertEqual([r["props"]["neb.system.home"] for r in runs(out)], [".", "."])
        self.assertEqual([r["cwd"] for r in runs(out)], [pkg, pkg])


    def test_description_without_a_main_class(self):
        # Installing only (-nl) needs no main class; launching does. The
        # server's description without one is refused and the installed
        # version runs; an installed one without one ends the run with a
        # failure status.
        write(os.path.join(self.root, "tool", "index.osd"), osd("tool", "Application", None, "lib/t.jar"))
        write(os.path.join(self.root, "tool", "lib", "t.jar"), read(self.greet_jar))
        index(os.path.join(self.root, "tool"))
        rc, out, err = self.neb("-nl", name="tool")
        self.assertEqual((rc, err), (0, "Download complete, not launching package as specified\n"
                                        "in configuration.\n"))
        rc, out, err = self.neb(name="tool")
        self.assertEqual(rc, 1, err)
        self.assertIn("NEB Update error occurred: 'cannot find 'TARNWICK-MAINCLASS' tag in ", err)
        self.assertTrue(err.endswith("uncaught exception: cannot find 'TARNWICK-MAINCLASS' tag in local file "
                                     "%s/tool/index.osd, exiting." % self.inst), err)
        self.assertEqual(runs(out), [])
        rc, out, err = self.neb("-nu", name="tool")
        self.assertEqual(rc, 1, err)
        self.assertTrue(err.startswith("uncaught exception: cannot find 'TARNWICK-MAINCLASS'"), err)


class InProcess(Launch):
    def test_runtime_hosted_in_the_launcher_restarts_on_90(self):
        rc, out, err = self.neb("-Dneb.vm.inprocess=true", "plain arg")
        self.assertEqual(rc, 0, err)
        reports = runs(out)
        self.assertEqual(len(reports), 2, out + err)  # status 90 from the exit hook, then again
        jdk = os.path.realpath(JDK)
        for r in reports:
            self.assertEqual(r["args"], ["plain arg", "from-hello", "two words", "from-greet"])
            self.assertEqual(r["props"].get("neb.vm.inprocess"), "true")
            self.assertEqual(r["props"].get("sample.evil"), "x; touch " + self.victim)
            # The runtime's own archives come first, as SunVM lists them.
            self.assertEqual(r["classpath"], ":".join([
                os.path.join(jdk, "lib", "classes.zip"), os.path.join(jdk, "lib", "rt.jar"),
                os.path.join(jdk, "lib", "i18n.jar"),
                os.path.join(self.inst, "lib", "neb.jar"),
                os.path.join(self.inst, "hello", "lib", "hello.jar"),
                os.path.join(self.inst, "greet", "lib", "greet.jar")]))
            self.assertEqual(os.path.realpath(r["java.home"]), jdk)
        self.assertNoShell()


class Applet(Launch):
    def test_applet_runs_on_the_launcher_jar_only(self):
        write(os.path.join(self.root, "clock", "lib", "clock.jar"), read(self.greet_jar))
        write(os.path.join(self.root, "clock", "index.osd"), osd(
            "clock", "applet", "ignored.Main", "lib/clock.jar", params=["not-passed"]))
        index(os.path.join(self.root, "clock"))
        write(os.path.join(self.inst, "lib", "neb.jar"), read(self.neb_jar))
        rc, out, err = self.neb(name="clock")
        self.assertEqual(rc, 0, err)
        self.assertIn("== applet host ==\napplet=clock\n", out)
        self.assertIn("prop=neb.update=false\nprop=neb.progress=false\n", out)
        self.assertIn("classpath=%s\n" % os.path.join(self.inst, "lib", "neb.jar"), out)


class NoRuntime(Launch):
    def test_message_names_the_places_searched(self):
        env = dict(self.env, PATH=os.path.join(self.tmp, "nothing") + ":/nonexistent/bin")
        env.pop("JAVA_HOME", None)
        rc, out, err = self.run_prog([NEB, "-h", "127.0.0.1", "-p", str(self.server.port), "-n",
                                      "hello", "-d", self.inst, "-nq", "-np", "-vm", "S"], env=env)
        self.assertEqual(rc, 1, err)
        self.assertIn("no Java runtime found; searched: JAVA_HOME (not set); PATH directories %s, "
                      "/nonexistent/bin\n" % os.path.join(self.tmp, "nothing"), err)
        self.assertIn("Cannot load a suitable Java VM: error cannot load VM with order preference "
                      "'S', exiting\n", err)
        self.assertEqual(runs(out), [])


class InstallFailure(Launch):
    def test_install_mode_without_server_ends_with_status_1(self):
        props = os.path.join(self.tmp, "install.properties")
        write(props, "neb.name=hello\nneb.host=127.0.0.1\nneb.port=1\nneb.install.dir=apps\n"
                     "neb.query.installDir=false\nneb.progress=false\n")
        setup = os.path.join(self.tmp, "setup")
        subprocess.run([NEB_PACK, "-b", NEB_BOOT, setup, props, self.neb_jar], check=True,
                       timeout=TIMEOUT)
        rc, out, err = self.run_prog([setup])
        self.assertEqual(rc, 1, err)
        self.assertRegex(err, r"Installation Error: '.+': Cannot run installation\.\n")
        self.assertEqual(runs(out), [])
        # The program and its properties are installed; nothing was started.
        self.assertTrue(os.path.exists(os.path.join(self.home, "apps", "hello", "bin", "setup")))


class SelfInstall(Launch):
    """A self-installing file with the own runtime package: install, run on the
    downloaded runtime, restart as the installed copy, start again later."""

    def test_install_own_runtime_restart_and_second_start(self):
        jre_pkg = os.path.join(self.root, "jre")
        shutil.copytree(JRE, jre_pkg, symlinks=False)
        write(os.path.join(jre_pkg, "index.osd"), osd("jre", "Library", version="17,0"))
        index(jre_pkg)
        port = self.server.port
        props = os.path.join(self.tmp, "install.properties")
        write(props, "\n".join([
            "neb.name=hello", "neb.host=127.0.0.1", "neb.port=%d" % port,
            "neb.install.dir=apps", "neb.query.installDir=false", "neb.progress=false",
            "neb.vm.order=O", "neb.jre.host=127.0.0.1", "neb.jre.port=%d" % port,
            "neb.jre.name=jre", "neb.program.name=hello-launcher", ""]))
        setup = os.path.join(self.tmp, "download", "setup.bin")
        os.makedirs(os.path.dirname(setup))
        subprocess.run([NEB_PACK, "-b", NEB_BOOT, setup, props, self.neb_jar], check=True,
                       timeout=TIMEOUT)
        env = dict(self.env, PATH=os.path.join(self.tmp, "no-java-here"))
        self.server.requests()

        rc, out, err = self.run_prog([setup, "first", "-N-Dsample.extra=1"], env=env)
        self.assertEqual(rc, 0, err)
        apps = os.path.join(self.home, "apps")
        own = os.path.join(self.home, ".neb_jre_linux_x86_17.0")
        program = os.path.join(apps, "hello", "bin", "hello-launcher")
        self.assertEqual(read(program), read(NEB_BOOT))
        self.assertEqual(stat.S_IMODE(os.stat(program).st_mode), 0o755)
        self.assertEqual(read(os.path.join(apps, "lib", "neb.jar")), read(self.neb_jar))
        saved = read(os.path.join(apps, "hello", "bin", "nebprops.txt")).decode()
        self.assertNotIn("neb.install=", saved)
        self.assertTrue(saved.endswith("neb.local-jre.home=%s\n" % own), saved)
        self.assertIn("sample.extra=1\n", saved)

        first, restarted = runs(out)
        self.assertEqual(first["props"].get("neb.install"), "true")
        self.assertNotIn("neb.install", restarted["props"], "the restart runs the installed copy")
        for r in (first, restarted):
            self.assertEqual(r["java.home"], own)
            self.assertEqual(r["args"], ["first", "from-hello", "two words", "from-greet"])
            self.assertEqual(r["props"]["sample.extra"], "1")
            self.assertEqual(r["props"]["neb.system.home"], apps)
        asked = self.server.requests()
        self.assertIn("/drp-exports/jre/lib/modules", asked)
        self.assertEqual(asked.count("/drp-exports/jre/lib/modules"), 1, "downloaded once")

        os.remove(setup)
        rc, out, err = self.run_prog([program, "again"], env=env)
        self.assertEqual(rc, 0, err)
        (r,) = runs(out)
        self.assertEqual(r["args"], ["again", "from-hello", "two words", "from-greet"])
        self.assertEqual(r["java.home"], own)
        self.assertFalse([p for p in self.server.requests() if p.startswith("/drp-exports/jre/")])
        self.assertNoShell()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + [GROUP], verbosity=2)
